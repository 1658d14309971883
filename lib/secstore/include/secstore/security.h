// The security reference monitor of libqvusec: well-known SIDs, privileges and generic mappings,
// tokens and subject contexts, the access check, security descriptor assignment, editing and
// building, the audit examination of system ACLs, and the text forms of masks, flags and SIDs.
//
// Descriptors handed out are self-relative and lmmalloc'd unless a function says otherwise.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "core/ntacl.h"
#include "core/ntsd.h"
#include "core/ntstatus.h"
#include "core/ntstring.h"
#include "core/nttime.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Well-known SIDs, privileges, generic mappings ----------------------------------------

extern PSID SeNullSid, SeWorldSid, SeLocalSid, SeCreatorOwnerSid, SeCreatorGroupSid;
extern PSID SeNtAuthoritySid, SeDialupSid, SeNetworkSid, SeBatchSid, SeInteractiveSid;
extern PSID SeServiceSid, SeAnonymousSid, SeAuthUsersSid, SeLocalSystemSid;
extern PSID SeAliasAdminsSid, SeAliasUsersSid, SeAliasGuestsSid, SeAliasPowerUsersSid;
extern PSID SeAliasAccountOpsSid, SeAliasSystemOpsSid, SeAliasPrintOpsSid, SeAliasBackupOpsSid;
extern PSID SeLogonSid;

extern const SID_IDENTIFIER_AUTHORITY SepNullSidAuthority, SepWorldSidAuthority,
    SepLocalSidAuthority, SepCreatorSidAuthority, SepNtAuthority;

// Domain values, null or 0 until the accounts layer fills them.
extern PSID SeAccountDomainSid;
extern PSID SeAccountDomainUsersSid; // RID 513 of the account domain, built on first use
extern PSID SeBuiltinDomainSid;
extern void *SeServerHandle, *SeAccountDomainHandle, *SeBuiltinDomainHandle, *SePolicyHandle;
extern MBSCHAR_STRING SeAccountDomainName;
extern BOOLEAN SeUasCompatibilityRequired;
extern MBSCHAR_STRING PolicynameDomainName;
extern PSID PolicynameDomainSid;

// Display names of the well-known SIDs (message texts, loaded on first use).
extern char *pSidNameNull, *pSidNameWorld, *pSidNameLocal, *pSidNameCreatorOwner,
    *pSidNameCreatorGroup, *pSidNameNtDomain, *pSidNameNtAuthority, *pSidNameDialup,
    *pSidNameNetwork, *pSidNameBatch, *pSidNameInteractive, *pSidNameService, *pSidNameBuiltin,
    *pSidNameSystem, *pSidNameAnonymous, *pSidNameAuthUsers;

// LM privilege numbers: the index of a privilege's word in a token.
#define SE_LM_TCB 0
#define SE_LM_TAKE_OWNERSHIP 1
#define SE_LM_AUDIT 2
#define SE_LM_SECURITY 3
#define SE_LM_RESTORE 4
#define SE_LM_BACKUP 5
#define SE_LM_MACHINE_ACCOUNT 6
#define SE_LM_NONE 7
#define SE_LM_PRIVILEGES 7

typedef struct _SE_PRIVILEGE_ENTRY {
    const char *Name;
    const char *DisplayName;
    LUID Luid;
    uint32_t LmPrivilege;
} SE_PRIVILEGE_ENTRY;

#define SE_PRIVILEGE_COUNT 25
extern const SE_PRIVILEGE_ENTRY SePrivileges[SE_PRIVILEGE_COUNT];

extern PACL SeSystemDefaultDacl;
extern MBSCHAR_STRING SeSubsystemName, SeKernelName, SeFileSubsystemName, SePrintSubsystemName;
extern const LUID SeSystemAuthenticationId; // 0x3E7
// UNIX uids of "lmworld" and "ozkadmin"; 0 when the account does not exist.
extern uint32_t SeLmworldUid, SeOzkadminUid;

extern const GENERIC_MAPPING SepFileMapping, SrvShareFileGenericMapping, SepShareConnectMapping,
    SsCharDevMapping, SsConfigInfoMapping, SsConnectionMapping, SsDiskMapping, SsFileMapping,
    SsSessionMapping, SsShareMapping, SsStatisticsMapping, AtGlobalInformationMapping,
    NlGlobalNetlogonInfoMapping, WsConfigInfoMapping, WsMessageSendMapping, LogFileObjectMapping,
    MsgMessageNameMapping, ScManagerObjectMapping, ScServiceObjectMapping, RegistryGenericMapping,
    RPLGenericMapping;
// Print server, printer, print job. The printer mapping is recognised by its address.
extern const GENERIC_MAPPING SpoolerGenericMapping[3];

// True when the globals exist; builds them once per process.
BOOLEAN SepVariableInitialization(void);
// Loads the display names that are still null.
void SepLoadSidNames(void);
int LuidPrivilegeToIndex(LUID luid);
int LmPrivilegeToIndex(uint32_t lm);
const char *LuidPrivilegeToNameString(LUID luid);
const char *LmPrivilegeToNameString(uint32_t lm);

// ---- Tokens and subject contexts ----------------------------------------------------------

#define SE_GROUP_MANDATORY 0x00000001u
#define SE_GROUP_ENABLED_BY_DEFAULT 0x00000002u
#define SE_GROUP_ENABLED 0x00000004u
#define SE_GROUP_OWNER 0x00000008u
#define SE_GROUP_LOGON_ID 0xC0000000u

// SID-and-attributes arrays built for a token hold at most this many entries.
#define SE_MAX_TOKEN_SIDS 750
// Places of the default gid list.
#define SE_MAX_DEFGIDS 16

typedef struct _SECURITY_TOKEN {
    LUID TokenId;
    uint32_t TokenType;
    LUID AuthenticationId;
    uint32_t SidCount; // the user and the groups
    uint32_t VariableLength;
    SID_AND_ATTRIBUTES *Sids; // [0] the user; into the tail
    uint32_t *MappedUids;     // one per group, owned by the token
    PSID PrimaryGroup;
    uint16_t Privileges[SE_LM_PRIVILEGES]; // held when the low byte is non-zero
    PACL DefaultDacl;
    uint32_t DefaultOwnerIndex;
    uint32_t Uid;
    uint32_t Gid;
    uint32_t GroupCapacity;
    uint32_t UnixGroupCount;
    uint32_t GroupCount;
    uint32_t *Gids; // owned by the token
    uint32_t GroupChangeCounter;
    uint32_t RefreshStamp;
    uint32_t GroupFileTime;
    char *LoginName; // the whole UNIX login name; into the tail
    MBSCHAR_STRING DomainName;
    MBSCHAR_STRING AccountName;
    uint8_t UserSessionKey[16];
    uint8_t LmKey[8];
} SECURITY_TOKEN, *PSECURITY_TOKEN;

#define SUBJECT_SIGNATURE 0xABCD

typedef struct _SUBJECT_CONTEXT {
    uint16_t Signature;
    uint16_t OwnerWord; // kept by the context's owner
    SECURITY_TOKEN *Token;
    uint32_t SequenceNumber;
    uint32_t ProcessId;
    uint32_t Reserved[4];
    uint32_t Level;
    uint32_t Flags;
} SUBJECT_CONTEXT, *PSUBJECT_CONTEXT;

extern SUBJECT_CONTEXT SeSystemSubject;
extern SECURITY_TOKEN *SeSystemToken;
// The subject of a client that no session identifies: the anonymous logon's SIDs (Anonymous,
// World, Network) and no privilege.
extern SUBJECT_CONTEXT SeAnonymousSubject;

// Process-wide UNIX group state.
extern uint32_t Defgids[SE_MAX_DEFGIDS];
extern int Ndefgid; // -1 until first computed
extern int Avail;
extern int SepNewGidsFound;
// The group file RefreshLMGroups reads ("/etc/group").
extern const char *SepGroupFile;

NTSTATUS SepCreateToken(SECURITY_TOKEN **token, uint32_t token_type, const LUID *auth_id,
                        const SID_AND_ATTRIBUTES *user, uint32_t group_count,
                        const SID_AND_ATTRIBUTES *groups, uint32_t groups_length,
                        const uint32_t *mapped_uids, PSID primary_group, PACL default_dacl,
                        uint32_t default_owner, uint32_t uid, const char *account_name,
                        uint32_t gid, const MBSCHAR_STRING *domain_name, BOOLEAN skip_refresh);
void SepFreeToken(SECURITY_TOKEN *token);
NTSTATUS AddUserSidToTokenSids(SID_AND_ATTRIBUTES *sids, uint32_t *count, PSID domain,
                               uint32_t rid);
typedef struct _GROUP_MEMBERSHIP {
    uint32_t RelativeId;
    uint32_t Attributes;
} GROUP_MEMBERSHIP;
NTSTATUS AddGroupSidsToTokenSids(SID_AND_ATTRIBUTES *sids, uint32_t *count, PSID domain,
                                 const GROUP_MEMBERSHIP *groups, uint32_t number);
NTSTATUS AddStandardSidsToTokenSids(SID_AND_ATTRIBUTES *sids, uint32_t *count,
                                    BOOLEAN authenticated);
BOOLEAN IsSidLogonSid(PSID sid);
NTSTATUS VerifyLogonType(uint32_t logon_type, uint32_t allowed);
SECURITY_TOKEN *SeMakeSystemToken(void);
SECURITY_TOKEN *SeMakeAnonymousToken(void);
void SeSetupSubjectContext(SECURITY_TOKEN *token, SUBJECT_CONTEXT *subject);
NTSTATUS MakeSystemSubject(SUBJECT_CONTEXT *subject);
void SepGetDefaultsSubjectContext(SUBJECT_CONTEXT *subject, PSID *owner, PSID *group, PACL *dacl);
BOOLEAN SepValidOwnerSubjectContext(SUBJECT_CONTEXT *subject, PSID sid);
BOOLEAN SepIdAssignableAsOwner(SECURITY_TOKEN *token, uint32_t index);
BOOLEAN SepSinglePrivilegeCheck(SECURITY_TOKEN *token, uint32_t lm);
BOOLEAN SepSidInToken(SECURITY_TOKEN *token, PSID sid);
NTSTATUS RefreshLMGroups(SECURITY_TOKEN *token);
NTSTATUS RefreshUnixGroups(SECURITY_TOKEN *token);
NTSTATUS gidalloc(SECURITY_TOKEN *token);
void printgid(SECURITY_TOKEN *token);

// ---- Access check -------------------------------------------------------------------------

typedef struct _PRIVILEGE_SET {
    uint32_t PrivilegeCount;
    uint32_t Control;
    LUID_AND_ATTRIBUTES Privilege[1];
} PRIVILEGE_SET, *PPRIVILEGE_SET;

#define SE_PRIVILEGE_USED_FOR_ACCESS 0x80000000u
#define FILE_OPEN_FOR_BACKUP_INTENT 0x00004000u

// The name object of the file-system interface (FSI_pathid); only its owner uid is read.
struct FSI_pathid;
struct FSI_fid;

ACCESS_MASK GenericMaskToSpecificMask(ACCESS_MASK mask, const GENERIC_MAPPING *mapping);
BOOLEAN SeAccessCheck(struct FSI_pathid *object, PSECURITY_DESCRIPTOR sd, SUBJECT_CONTEXT *subject,
                      ACCESS_MASK desired, ACCESS_MASK previously, const GENERIC_MAPPING *mapping,
                      ACCESS_MASK *granted, NTSTATUS *status);
BOOLEAN SepAccessCheck(struct FSI_pathid *object, PSECURITY_DESCRIPTOR sd, SECURITY_TOKEN *token,
                       ACCESS_MASK desired, const GENERIC_MAPPING *mapping, ACCESS_MASK previously,
                       ACCESS_MASK *granted, NTSTATUS *status);
BOOLEAN SepTokenIsOwner(SECURITY_TOKEN *token, PSECURITY_DESCRIPTOR sd, struct FSI_pathid *object);
NTSTATUS SePrivilegePolicyCheck(ACCESS_MASK *desired, ACCESS_MASK *granted,
                                SUBJECT_CONTEXT *subject, PRIVILEGE_SET **privileges);
void SepCheckBackupRestorePrivilege(ACCESS_MASK *desired, ACCESS_MASK *granted,
                                    uint32_t create_options, SUBJECT_CONTEXT *subject,
                                    uint32_t flags);
void SeSetSecurityAccessMask(uint32_t info, ACCESS_MASK *mask);
void SeQuerySecurityAccessMask(uint32_t info, ACCESS_MASK *mask);
BOOLEAN SepValidateAce(const void *ace, const ACL *acl);

// ---- Assignment and inheritance -----------------------------------------------------------

NTSTATUS SeAssignSecurity(void *object, PSECURITY_DESCRIPTOR parent, PSECURITY_DESCRIPTOR creator,
                          PSECURITY_DESCRIPTOR *new_sd, BOOLEAN is_directory,
                          SUBJECT_CONTEXT *subject, const GENERIC_MAPPING *mapping,
                          BOOLEAN replace_creator, BOOLEAN skip_checks);
NTSTATUS SepInheritAcl(PACL parent, BOOLEAN is_directory, PSID owner, PSID group,
                       const GENERIC_MAPPING *mapping, PACL *out, BOOLEAN replace_creator);
void SepApplyAclToObject(PACL acl, const GENERIC_MAPPING *mapping);

// ---- Editing and building -----------------------------------------------------------------

#define OWNER_SECURITY_INFORMATION 0x1u
#define GROUP_SECURITY_INFORMATION 0x2u
#define DACL_SECURITY_INFORMATION 0x4u
#define SACL_SECURITY_INFORMATION 0x8u

typedef struct _ACE_TEMPLATE {
    uint8_t AceType; // 0 allowed, 1 denied, 2 audit
    uint8_t InheritFlags;
    uint8_t AceFlags;
    ACCESS_MASK Mask;
    PSID *Sid; // the global that holds the SID
} ACE_TEMPLATE;

NTSTATUS SeSetSecurityDescriptorInfo(void *object, SUBJECT_CONTEXT *subject, uint32_t info,
                                     PSECURITY_DESCRIPTOR modification,
                                     PSECURITY_DESCRIPTOR *object_sd,
                                     const GENERIC_MAPPING *mapping);
NTSTATUS SeQuerySecurityDescriptorInfo(void *object, uint32_t info, PSECURITY_DESCRIPTOR buffer,
                                       uint32_t *length, PSECURITY_DESCRIPTOR *object_sd);
BOOLEAN SepCheckAcl(const ACL *acl, uint32_t length);
// The descriptor is absolute, in one lmmalloc block with its ACLs.
NTSTATUS NetpCreateSecurityDescriptor(const ACE_TEMPLATE *table, uint32_t count, PSID owner,
                                      PSID group, PSECURITY_DESCRIPTOR *out);
NTSTATUS NetpInitializeAllowedAce(void *ace, uint16_t size, uint8_t inherit_flags,
                                  uint8_t ace_flags, ACCESS_MASK mask, PSID sid);
NTSTATUS NetpInitializeDeniedAce(void *ace, uint16_t size, uint8_t inherit_flags, uint8_t ace_flags,
                                 ACCESS_MASK mask, PSID sid);
NTSTATUS NetpInitializeAuditAce(void *ace, uint16_t size, uint8_t inherit_flags, uint8_t ace_flags,
                                ACCESS_MASK mask, PSID sid);

// ---- Audit examination --------------------------------------------------------------------

void AdtExamineSacl(PACL sacl, SECURITY_TOKEN *token, ACCESS_MASK mask, BOOLEAN granted,
                    BOOLEAN *audit, BOOLEAN *alarm);

// ---- Text forms ---------------------------------------------------------------------------

typedef struct _MASK_CHAR {
    ACCESS_MASK Mask; // 0 ends a table
    char Letter;
    const char *Description;
} MASK_CHAR;

extern const MASK_CHAR AccessData[];
extern const MASK_CHAR AceFlagData[];

void DisplayCharsFromMask(FILE *stream, ACCESS_MASK mask, const MASK_CHAR *table);
void DisplayAccessMask(FILE *stream, ACCESS_MASK mask);
void DisplayAceFlags(FILE *stream, uint32_t flags);
NTSTATUS ParseMask(const char *text, const MASK_CHAR *table, ACCESS_MASK *mask);
void DisplayMaskHelp(FILE *stream, const MASK_CHAR *table, const char *title);
void DisplaySid(FILE *stream, PSID sid);
void DisplayNameFromSid(FILE *stream, PSID sid, BOOLEAN newline);
// *sid is one of the globals above, never to be freed.
NTSTATUS ParseStringToSid(const char *name, PSID *sid);
void SepRawDumpSidToFile(FILE *stream, PSID sid);
void SepDumpSidToFile(FILE *stream, PSID sid);
const char *SepSidTranslation(PSID sid);
void SepDumpAccessMask(ACCESS_MASK mask);
void SepDumpGenericMapping(const GENERIC_MAPPING *mapping);
void SepDumpSecurityInformation(uint32_t info);
void SepDumpSecurityDescriptor(PSECURITY_DESCRIPTOR sd, const char *title);
void SepPrintAcl(PACL acl);
void SepPrintSid(PSID sid);
void SepDumpToken(SECURITY_TOKEN *token);

#ifdef __cplusplus
}
#endif
