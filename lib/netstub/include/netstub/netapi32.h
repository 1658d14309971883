// The NT-style Net API over RPC: the frame its calls share. Server names become the UNC form the
// wrappers want, the LSA policy and the account or Builtin domain of a server are opened, and
// results are packed into one buffer (fixed records from the start, strings and other variable
// data from the end) that the caller frees with NetApiBufferFree. Calls return LAN Manager API
// status numbers.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "core/ntacl.h"
#include "ledger/ledger.h"
#include "ledger/lsa_info.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Servers and domains --------------------------------------------------------------------

// Null stays null (this server); "\\\\NAME" is used as it is; anything else becomes a new lmmalloc
// block "\\\\" + name, and *allocated is 1 (the caller frees it). 0xC000009A without memory.
NTSTATUS MakeUncServerName(const char *server, char **unc, uint8_t *allocated);
// The server's LSA policy with a dynamic impersonation quality of service.
NTSTATUS OpenPolicy(const char *server, uint32_t access, LSAPR_HANDLE *policy);
// The server's account domain (account_domain set) or its Builtin domain, opened for access plus
// lookup, and when sid is given a new lmmalloc copy of the domain's SID. Any failure: the mapped
// status, a null handle, no SID, and nothing left open.
uint32_t UaspOpenDomain(const char *server, uint32_t access, int account_domain,
                        SAMPR_HANDLE *domain, PSID *sid);
void UaspCloseDomain(SAMPR_HANDLE domain);

// ---- Result buffers -------------------------------------------------------------------------

// The working state of a result buffer while it is filled.
typedef struct _BUFFER_DESCRIPTOR {
    uint8_t *Buffer;    // null until the first allocation
    uint32_t AllocSize; // bytes allocated
    uint32_t AllocIncrement;
    uint8_t *EndOfVariableData; // lowest byte of the strings and variable data
    uint8_t *FixedDataEnd;      // first byte after the last fixed record
} BUFFER_DESCRIPTOR;

// Called after the buffer moved: adds offset to every pointer of every fixed record in
// [Buffer, FixedDataEnd).
typedef void (*NETP_RELOCATE_ROUTINE)(uint32_t parameter, BUFFER_DESCRIPTOR *descriptor,
                                      ptrdiff_t offset);

// Makes room for the next entry of bytes_needed bytes: 0; 234 when the buffer has reached the
// preferred maximum (kept as it is); 2123 when the preferred maximum cannot hold even the first
// entry; 8 without memory. On 2123 and 8 the buffer is freed and the field cleared.
uint32_t NetpAllocateEnumBuffer(BUFFER_DESCRIPTOR *descriptor, int is_get, uint32_t pref_max,
                                uint32_t bytes_needed, NETP_RELOCATE_ROUTINE relocate,
                                uint32_t parameter);
// Packs length bytes of text (at most, up to its NUL; none for a null source) and a NUL just below
// *end, never below lower: 1 with *out set, 0 without room (*out null).
int NetpCopyStringToBuffer(const char *source, uint32_t length, const uint8_t *lower, uint8_t **end,
                           char **out);
// Packs length bytes at (*end - length) aligned down to alignment, never below lower: 1 with *out
// set, 0 without room (*out null). A null source stores a null *out and succeeds.
int NetpCopyDataToBuffer(const void *source, uint32_t length, const uint8_t *lower, uint8_t **end,
                         uint8_t **out, uint32_t alignment);

// ---- Lookup and display ---------------------------------------------------------------------

// Display records of NetQueryDisplayInformation; strings point into the same buffer. The next
// index is the entry's own display index, from which a following query may start.
typedef struct _NET_DISPLAY_USER { // level 1
    char *usri1_name;
    char *usri1_comment;
    uint32_t usri1_flags; // user flags, without the cannot-change-password flag
    char *usri1_full_name;
    uint32_t usri1_user_id;
    uint32_t usri1_next_index;
} NET_DISPLAY_USER;
typedef struct _NET_DISPLAY_MACHINE { // level 2
    char *usri2_name;
    char *usri2_comment;
    uint32_t usri2_flags;
    uint32_t usri2_user_id;
    uint32_t usri2_next_index;
} NET_DISPLAY_MACHINE;
typedef struct _NET_DISPLAY_GROUP { // level 3
    char *grpi3_name;
    char *grpi3_comment;
    uint32_t grpi3_group_id;
    uint32_t grpi3_attributes;
    uint32_t grpi3_next_index;
} NET_DISPLAY_GROUP;
#ifdef __cplusplus
static_assert(sizeof(NET_DISPLAY_USER) == 40 && sizeof(NET_DISPLAY_MACHINE) == 32 &&
                  sizeof(NET_DISPLAY_GROUP) == 32,
              "display records");
#endif

// The account's SID (sid_size bytes at most) and its domain's name (domain_size bytes at most,
// without a NUL; a NUL follows when there is room) and its use. A short buffer: 2123 with the
// needed size stored; on success both sizes hold what was stored. A name that is no account
// (a domain, unknown): 2221, the domain name stored for a domain.
uint32_t NetLookupAccountName(const char *server, const char *account, PSID sid, uint32_t *sid_size,
                              char *domain, uint32_t *domain_size, uint32_t *use);
// The account's name and its domain's name, under the same size rules.
uint32_t NetLookupAccountSid(const char *server, PSID sid, char *name, uint32_t *name_size,
                             char *domain, uint32_t *domain_size, uint32_t *use);
// One display batch of the account domain from index: level 1 users, 2 machine accounts,
// 3 global groups (else 124). 234 when the server has more; a batch past the end is 0 with no
// entries and a null buffer.
uint32_t NetQueryDisplayInformation(const char *server, uint32_t level, uint32_t index,
                                    uint32_t entries, uint32_t pref_max, uint32_t *returned,
                                    void **buffer);
// The display index of the first entry of the level at or after prefix.
uint32_t NetGetDisplayInformationIndex(const char *server, uint32_t level, const char *prefix,
                                       uint32_t *index);
void DisplayRelocationRoutine(uint32_t level, BUFFER_DESCRIPTOR *descriptor, ptrdiff_t offset);
// The name of each trust record and at level 1 its SID.
void TrustRelocationRoutine(uint32_t level, BUFFER_DESCRIPTOR *descriptor, ptrdiff_t offset);

// ---- Local groups ---------------------------------------------------------------------------
// The aliases of a server's Builtin and account domains; a name is looked for in the Builtin
// domain first. Members are SIDs of any domain.

typedef struct _LOCALGROUP_INFO_0 {
    char *lgrpi0_name;
} LOCALGROUP_INFO_0;
typedef struct _LOCALGROUP_INFO_1 {
    char *lgrpi1_name;
    char *lgrpi1_comment;
} LOCALGROUP_INFO_1;
typedef struct _LOCALGROUP_INFO_1002 {
    char *lgrpi1002_comment;
} LOCALGROUP_INFO_1002;
typedef struct _LOCALGROUP_MEMBERS_INFO_0 {
    PSID lgrmi0_sid;
} LOCALGROUP_MEMBERS_INFO_0;
// The name is "domain\name" ("name" when the domain's name is empty); "Account Unknown" for a
// SID the server cannot translate.
typedef struct _LOCALGROUP_MEMBERS_INFO_1 {
    PSID lgrmi1_sid;
    uint32_t lgrmi1_sidusage;
    char *lgrmi1_name;
} LOCALGROUP_MEMBERS_INFO_1;
#ifdef __cplusplus
static_assert(sizeof(LOCALGROUP_INFO_1) == 16 && sizeof(LOCALGROUP_MEMBERS_INFO_1) == 24,
              "local group records");
#endif

// Levels 0 and 1 (else 124); 1379 for a name the Builtin domain has. A comment that cannot be
// set deletes the new alias again.
uint32_t NetLocalGroupAdd(const char *server, uint32_t level, const void *buffer,
                          uint32_t *parm_err);
uint32_t NetLocalGroupDel(const char *server, const char *name);
uint32_t NetLocalGroupAddMember(const char *server, const char *name, PSID member);
uint32_t NetLocalGroupDelMember(const char *server, const char *name, PSID member);
uint32_t NetLocalGroupGetInfo(const char *server, const char *name, uint32_t level, void **buffer);
// Levels 0 and 1 (a null name changes nothing) and 1002.
uint32_t NetLocalGroupSetInfo(const char *server, const char *name, uint32_t level,
                              const void *buffer, uint32_t *parm_err);
// Level 0 or 1: the Builtin domain's aliases, then the account domain's. 234 with a resume
// handle keeps the enumeration state behind it for the next call.
uint32_t NetLocalGroupEnum(const char *server, uint32_t level, void **buffer, uint32_t pref_max,
                           uint32_t *entries_read, uint32_t *total_entries,
                           uintptr_t *resume_handle);
void AliaspRelocationRoutine(uint32_t level, BUFFER_DESCRIPTOR *descriptor, ptrdiff_t offset);
// Level 0 or 1; deleted accounts are left out at level 1. 234 with a resume handle keeps the
// enumeration state behind it for the next call.
uint32_t NetLocalGroupGetMembers(const char *server, const char *name, uint32_t level,
                                 void **buffer, uint32_t pref_max, uint32_t *entries_read,
                                 uint32_t *total_entries, uintptr_t *resume_handle);
// Makes the members exactly the level 0 records given; a failure undoes what was changed.
uint32_t NetLocalGroupSetMembers(const char *server, const char *name, uint32_t level,
                                 const void *buffer, uint32_t count);

// The alias of a name, looked for by choice: 0 the Builtin then the account domain (the account
// domain only when the Builtin one answered 1376 or 2220), 1 the account, 2 the Builtin domain.
// Each out is optional; the domain handle is closed unless it is asked for.
uint32_t AliaspOpenAliasInDomain(const char *server, uint32_t choice, uint32_t access,
                                 const char *name, SAMPR_HANDLE *alias, uint32_t *rid,
                                 SAMPR_HANDLE *domain);
// The alias of a name in an open domain: 1376 unless the name is an alias there.
uint32_t AliaspOpenAlias(SAMPR_HANDLE domain, uint32_t access, const char *name,
                         SAMPR_HANDLE *alias, uint32_t *rid);
uint32_t AliaspOpenAlias2(SAMPR_HANDLE domain, uint32_t access, uint32_t rid, SAMPR_HANDLE *alias);
// A new exactly sized level 0 or 1 record of the alias (else 124).
uint32_t AliaspGetInfo(SAMPR_HANDLE alias, uint32_t level, void **buffer);
uint32_t AliaspChangeMember(const char *server, const char *name, PSID member, int add);
uint32_t AliaspSetMembers(const char *server, const char *name, uint32_t level, const void *buffer,
                          uint32_t count);
void AliaspMemberRelocationRoutine(uint32_t level, BUFFER_DESCRIPTOR *descriptor, ptrdiff_t offset);

// ---- Users ----------------------------------------------------------------------------------
// The LAN Manager user levels. Times are seconds since 1970; strings point into the result
// buffer (or the caller's memory for a set; a null pointer there leaves the field as it is).

typedef struct _USER_INFO_0 {
    char *usri0_name;
} USER_INFO_0;
typedef struct _USER_INFO_1 {
    char *usri1_name;
    char *usri1_password; // never returned
    uint32_t usri1_password_age;
    uint32_t usri1_priv; // 0 guest, 1 user, 2 administrator
    char *usri1_home_dir;
    char *usri1_comment;
    uint32_t usri1_flags;
    char *usri1_script_path;
} USER_INFO_1;
typedef struct _USER_INFO_2 {
    char *usri2_name;
    char *usri2_password;
    uint32_t usri2_password_age;
    uint32_t usri2_priv;
    char *usri2_home_dir;
    char *usri2_comment;
    uint32_t usri2_flags;
    char *usri2_script_path;
    uint32_t usri2_auth_flags; // operator flags: 0x1 print, 0x4 server, 0x8 accounts
    char *usri2_full_name;
    char *usri2_usr_comment;
    char *usri2_parms;
    char *usri2_workstations;
    uint32_t usri2_last_logon;
    uint32_t usri2_last_logoff;
    uint32_t usri2_acct_expires; // 0xFFFFFFFF on a set: never (read back as 0)
    uint32_t usri2_max_storage;
    uint32_t usri2_units_per_week;
    uint8_t *usri2_logon_hours; // (units + 7) / 8 bytes
    uint32_t usri2_bad_pw_count;
    uint32_t usri2_num_logons;
    char *usri2_logon_server;
    uint32_t usri2_country_code;
    uint32_t usri2_code_page;
} USER_INFO_2;
typedef struct _USER_INFO_3 {
    char *usri3_name;
    char *usri3_password;
    uint32_t usri3_password_age;
    uint32_t usri3_priv;
    char *usri3_home_dir;
    char *usri3_comment;
    uint32_t usri3_flags;
    char *usri3_script_path;
    uint32_t usri3_auth_flags;
    char *usri3_full_name;
    char *usri3_usr_comment;
    char *usri3_parms;
    char *usri3_workstations;
    uint32_t usri3_last_logon;
    uint32_t usri3_last_logoff;
    uint32_t usri3_acct_expires;
    uint32_t usri3_max_storage;
    uint32_t usri3_units_per_week;
    uint8_t *usri3_logon_hours;
    uint32_t usri3_bad_pw_count;
    uint32_t usri3_num_logons;
    char *usri3_logon_server;
    uint32_t usri3_country_code;
    uint32_t usri3_code_page;
    uint32_t usri3_user_id;
    uint32_t usri3_primary_group_id;
    char *usri3_profile;
    char *usri3_home_dir_drive;
    uint32_t usri3_password_expired;
} USER_INFO_3;
typedef struct _USER_INFO_10 {
    char *usri10_name;
    char *usri10_comment;
    char *usri10_usr_comment;
    char *usri10_full_name;
} USER_INFO_10;
typedef struct _USER_INFO_11 {
    char *usri11_name;
    char *usri11_comment;
    char *usri11_usr_comment;
    char *usri11_full_name;
    uint32_t usri11_priv;
    uint32_t usri11_auth_flags;
    uint32_t usri11_password_age;
    char *usri11_home_dir;
    char *usri11_parms;
    uint32_t usri11_last_logon;
    uint32_t usri11_last_logoff;
    uint32_t usri11_bad_pw_count;
    uint32_t usri11_num_logons;
    char *usri11_logon_server;
    uint32_t usri11_country_code;
    char *usri11_workstations;
    uint32_t usri11_max_storage;
    uint32_t usri11_units_per_week;
    uint8_t *usri11_logon_hours;
    uint32_t usri11_code_page;
} USER_INFO_11;
typedef struct _USER_INFO_20 {
    char *usri20_name;
    char *usri20_full_name;
    char *usri20_comment;
    uint32_t usri20_flags;
    uint32_t usri20_user_id;
} USER_INFO_20;
// Set only: a 16-byte password hash alone, or the level-2 record with the hash in place of the
// password.
typedef struct _USER_INFO_21 {
    uint8_t usri21_password[16];
} USER_INFO_21;
typedef struct _USER_INFO_22 {
    char *usri22_name;
    uint8_t usri22_password[16];
    uint32_t usri22_password_age;
    uint32_t usri22_priv;
    char *usri22_home_dir;
    char *usri22_comment;
    uint32_t usri22_flags;
    char *usri22_script_path;
    uint32_t usri22_auth_flags;
    char *usri22_full_name;
    char *usri22_usr_comment;
    char *usri22_parms;
    char *usri22_workstations;
    uint32_t usri22_last_logon;
    uint32_t usri22_last_logoff;
    uint32_t usri22_acct_expires;
    uint32_t usri22_max_storage;
    uint32_t usri22_units_per_week;
    uint8_t *usri22_logon_hours;
    uint32_t usri22_bad_pw_count;
    uint32_t usri22_num_logons;
    char *usri22_logon_server;
    uint32_t usri22_country_code;
    uint32_t usri22_code_page;
} USER_INFO_22;
// The single-field set levels.
typedef struct _USER_INFO_1003 {
    char *usri1003_password;
} USER_INFO_1003;
typedef struct _USER_INFO_1005 {
    uint32_t usri1005_priv;
} USER_INFO_1005;
typedef struct _USER_INFO_1006 {
    char *usri1006_home_dir;
} USER_INFO_1006;
typedef struct _USER_INFO_1007 {
    char *usri1007_comment;
} USER_INFO_1007;
typedef struct _USER_INFO_1008 {
    uint32_t usri1008_flags;
} USER_INFO_1008;
typedef struct _USER_INFO_1009 {
    char *usri1009_script_path;
} USER_INFO_1009;
typedef struct _USER_INFO_1010 {
    uint32_t usri1010_auth_flags;
} USER_INFO_1010;
typedef struct _USER_INFO_1011 {
    char *usri1011_full_name;
} USER_INFO_1011;
typedef struct _USER_INFO_1012 {
    char *usri1012_usr_comment;
} USER_INFO_1012;
typedef struct _USER_INFO_1013 {
    char *usri1013_parms;
} USER_INFO_1013;
typedef struct _USER_INFO_1014 {
    char *usri1014_workstations;
} USER_INFO_1014;
typedef struct _USER_INFO_1017 {
    uint32_t usri1017_acct_expires;
} USER_INFO_1017;
typedef struct _USER_INFO_1018 {
    uint32_t usri1018_max_storage;
} USER_INFO_1018;
typedef struct _USER_INFO_1020 {
    uint32_t usri1020_units_per_week;
    uint8_t *usri1020_logon_hours;
} USER_INFO_1020;
typedef struct _USER_INFO_1024 {
    uint32_t usri1024_country_code;
} USER_INFO_1024;
typedef struct _USER_INFO_1025 {
    uint32_t usri1025_code_page;
} USER_INFO_1025;
typedef struct _USER_INFO_1051 {
    uint32_t usri1051_primary_group_id;
} USER_INFO_1051;
typedef struct _USER_INFO_1052 {
    char *usri1052_profile;
} USER_INFO_1052;
typedef struct _USER_INFO_1053 {
    char *usri1053_home_dir_drive;
} USER_INFO_1053;
// A user's global groups, and its local groups.
typedef struct _GROUP_USERS_INFO_0 {
    char *grui0_name;
} GROUP_USERS_INFO_0;
typedef struct _GROUP_USERS_INFO_1 {
    char *grui1_name;
    uint32_t grui1_attributes;
} GROUP_USERS_INFO_1;
typedef struct _LOCALGROUP_USERS_INFO_0 {
    char *lgrui0_name;
} LOCALGROUP_USERS_INFO_0;
#ifdef __cplusplus
static_assert(sizeof(USER_INFO_1) == 56 && sizeof(USER_INFO_2) == 152 &&
                  sizeof(USER_INFO_3) == 184 && sizeof(USER_INFO_10) == 32 &&
                  sizeof(USER_INFO_11) == 128 && sizeof(USER_INFO_20) == 32 &&
                  sizeof(USER_INFO_22) == 160 && sizeof(USER_INFO_1020) == 16 &&
                  sizeof(GROUP_USERS_INFO_1) == 16,
              "user records");
#endif

// The bytes of a logon-hours bitmap of that many units: (units + 7) / 8.
uint32_t UserpSizeOfLogonHours(uint32_t units_per_week);
// Appends one record of the level for the user to the descriptor's buffer. With a filter (SAM
// account-control bits) an account of another type adds nothing and succeeds.
uint32_t UserpGetInfo(SAMPR_HANDLE domain, PSID domain_sid, SAMPR_HANDLE builtin,
                      uint32_t name_length, const char *name, uint32_t rid, uint32_t level,
                      uint32_t pref_max, BUFFER_DESCRIPTOR *descriptor, int is_get,
                      uint32_t filter);
// Writes the fields of the caller's record of the level through user (the add case) or the user
// of that name. A refused value: 87 with its field's index in *parm_err.
uint32_t UserpSetInfo(SAMPR_HANDLE domain, PSID domain_sid, SAMPR_HANDLE user, SAMPR_HANDLE builtin,
                      uint32_t rid, const char *name, uint32_t level, const void *buffer,
                      uint32_t which_mask, uint32_t *parm_err);
// 2221 unless the name is a user of the domain; the user is opened only when user is given.
uint32_t UserpOpenUser(SAMPR_HANDLE domain, uint32_t access, const char *name, SAMPR_HANDLE *user,
                       uint32_t *rid);
// Privilege and operator flags from the user's (and its groups') Builtin alias memberships.
uint32_t UserpGetUserPriv(SAMPR_HANDLE builtin, SAMPR_HANDLE user, uint32_t rid, PSID domain_sid,
                          uint32_t *priv, uint32_t *auth_flags);
// A new lmmalloc copy of the user's DACL, null when it has none.
uint32_t UserpGetDacl(SAMPR_HANDLE user, PACL *dacl, uint32_t *length);
uint32_t UserpSetDacl(SAMPR_HANDLE user, PACL dacl);
void NetpAliasMemberToPriv(uint32_t count, const uint32_t *aliases, uint32_t *priv,
                           uint32_t *auth_flags);
void UserpRelocationRoutine(uint32_t level, BUFFER_DESCRIPTOR *descriptor, ptrdiff_t offset);
// The password of a level that carries one as text, as the NT hash (the clear text when the
// server refuses that); 2203 when neither is taken. An API status.
uint32_t SetUnicodePassword(SAMPR_HANDLE domain, SAMPR_HANDLE user, uint32_t level,
                            const void *buffer);

// Levels 1, 2, 3 and 22; a failure after the creation deletes the account again.
uint32_t NetUserAdd32(const char *server, uint32_t level, const void *buffer, uint32_t *parm_err);
// Removes the user from the Builtin aliases first.
uint32_t NetUserDel32(const char *server, const char *name);
uint32_t NetUserGetInfo32(const char *server, const char *name, uint32_t level, void **buffer);
uint32_t NetUserSetInfo32(const char *server, const char *name, uint32_t level, const void *buffer,
                          uint32_t *parm_err);
// Filter bits: 0x1 temporary duplicate, 0x2 normal, 0x8 interdomain, 0x10 workstation and 0x20
// server trusts; none selects every account. The resume handle is a SAM position: after a 234
// it always follows the last entry returned.
uint32_t NetUserEnum32(const char *server, uint32_t level, uint32_t filter, void **buffer,
                       uint32_t pref_max, uint32_t *entries_read, uint32_t *total_entries,
                       uint32_t *resume_handle);
uint32_t UserpComputeSamPrefMaxLen(uint32_t level, uint32_t pref_max, uint32_t bytes_used,
                                   uint32_t sam_bytes);
uint32_t NetUserGetGroups32(const char *server, const char *name, uint32_t level, void **buffer,
                            uint32_t pref_max, uint32_t *entries_read, uint32_t *total_entries);
// Makes the user's global groups exactly those given; a failure undoes what was changed.
uint32_t NetUserSetGroups32(const char *server, const char *name, uint32_t level,
                            const void *buffer, uint32_t count);
// Level 0; flags 1 adds the memberships through the user's global groups.
uint32_t NetUserGetLocalGroups(const char *server, const char *name, uint32_t level, uint32_t flags,
                               void **buffer, uint32_t pref_max, uint32_t *entries_read,
                               uint32_t *total_entries);
// Puts the user of this server into its Builtin "Users" alias (545).
uint32_t AddUserToDefaultAlias(const char *name);

// ---- Account policy -------------------------------------------------------------------------
// The account domain's policy. Times are seconds, 0xFFFFFFFF meaning never; roles are 2 (backup)
// and 3 (primary).

typedef struct _USER_MODALS_INFO_0 {
    uint32_t usrmod0_min_passwd_len;
    uint32_t usrmod0_max_passwd_age;
    uint32_t usrmod0_min_passwd_age;
    uint32_t usrmod0_force_logoff;
    uint32_t usrmod0_password_hist_len;
} USER_MODALS_INFO_0;
typedef struct _USER_MODALS_INFO_1 {
    uint32_t usrmod1_role;
    char *usrmod1_primary; // the server this one replicates from
} USER_MODALS_INFO_1;
typedef struct _USER_MODALS_INFO_2 {
    char *usrmod2_domain_name;
    PSID usrmod2_domain_id;
} USER_MODALS_INFO_2;
typedef struct _USER_MODALS_INFO_3 {
    uint32_t usrmod3_lockout_duration;
    uint32_t usrmod3_lockout_observation_window;
    uint32_t usrmod3_lockout_threshold;
} USER_MODALS_INFO_3;
// The single-field set levels 1001 to 1005 and 1006 take one 32-bit value; 1007 one text.
typedef struct _USER_MODALS_INFO_1001 {
    uint32_t usrmod1001_min_passwd_len;
} USER_MODALS_INFO_1001;
typedef struct _USER_MODALS_INFO_1002 {
    uint32_t usrmod1002_max_passwd_age;
} USER_MODALS_INFO_1002;
typedef struct _USER_MODALS_INFO_1003 {
    uint32_t usrmod1003_min_passwd_age;
} USER_MODALS_INFO_1003;
typedef struct _USER_MODALS_INFO_1004 {
    uint32_t usrmod1004_force_logoff;
} USER_MODALS_INFO_1004;
typedef struct _USER_MODALS_INFO_1005 {
    uint32_t usrmod1005_password_hist_len;
} USER_MODALS_INFO_1005;
typedef struct _USER_MODALS_INFO_1006 {
    uint32_t usrmod1006_role;
} USER_MODALS_INFO_1006;
typedef struct _USER_MODALS_INFO_1007 {
    char *usrmod1007_primary;
} USER_MODALS_INFO_1007;
#ifdef __cplusplus
static_assert(sizeof(USER_MODALS_INFO_0) == 20 && sizeof(USER_MODALS_INFO_1) == 16 &&
                  sizeof(USER_MODALS_INFO_2) == 16 && sizeof(USER_MODALS_INFO_3) == 12,
              "policy records");
#endif

// Levels 0 to 3 (else 124), in one exactly sized buffer.
uint32_t NetUserModalsGet32(const char *server, uint32_t level, void **buffer);
// Writes only the classes that hold the level's fields; a failure puts back every class (and
// the LSA's and the Builtin domain's roles) already written.
uint32_t NetUserModalsSet32(const char *server, uint32_t level, const void *buffer,
                            uint32_t *parm_err);
// The server's LSA role and its Builtin domain's role: 2 or 3 (else 2140).
uint32_t UaspLSASetServerRole(const char *server, uint32_t role);
uint32_t UaspBuiltinDomainSetServerRole(const char *server, uint32_t role);

// ---- Global groups --------------------------------------------------------------------------
// The groups of a server's account domain; members are its users.

typedef struct _GROUP_INFO_0 {
    char *grpi0_name;
} GROUP_INFO_0;
typedef struct _GROUP_INFO_1 {
    char *grpi1_name;
    char *grpi1_comment;
} GROUP_INFO_1;
typedef struct _GROUP_INFO_2 {
    char *grpi2_name;
    char *grpi2_comment;
    uint32_t grpi2_group_id; // ignored by an add
    uint32_t grpi2_attributes;
} GROUP_INFO_2;
typedef struct _GROUP_INFO_1002 {
    char *grpi1002_comment;
} GROUP_INFO_1002;
typedef struct _GROUP_INFO_1005 {
    uint32_t grpi1005_attributes;
} GROUP_INFO_1005;
#ifdef __cplusplus
static_assert(sizeof(GROUP_INFO_1) == 16 && sizeof(GROUP_INFO_2) == 24, "group records");
#endif

// Levels 0 to 2 (else 124); "users", "guests", "admins" and "local" are reserved (2234). A group
// whose comment or attributes cannot be set is deleted again.
uint32_t NetGroupAdd32(const char *server, uint32_t level, const void *buffer, uint32_t *parm_err);
// Removes the members first; they are put back when the deletion is refused.
uint32_t NetGroupDel32(const char *server, const char *name);
uint32_t NetGroupAddUser32(const char *server, const char *group, const char *user);
uint32_t NetGroupDelUser32(const char *server, const char *group, const char *user);
// 234 with a resume handle keeps the enumeration state behind it for the next call. A server
// without group display pages is enumerated one group at a time.
uint32_t NetGroupEnum32(const char *server, uint32_t level, void **buffer, uint32_t pref_max,
                        uint32_t *entries_read, uint32_t *total_entries, uintptr_t *resume_handle);
uint32_t NetGroupGetInfo32(const char *server, const char *name, uint32_t level, void **buffer);
// Members that are no users (any more) are left out.
uint32_t NetGroupGetUsers32(const char *server, const char *name, uint32_t level, void **buffer,
                            uint32_t pref_max, uint32_t *entries_read, uint32_t *total_entries,
                            uintptr_t *resume_handle);
// Levels 0 (rename), 1, 2, 1002 and 1005.
uint32_t NetGroupSetInfo32(const char *server, const char *name, uint32_t level, const void *buffer,
                           uint32_t *parm_err);
// Makes the members exactly the users given (level 0 or 1 records); a failure undoes what was
// changed.
uint32_t NetGroupSetUsers32(const char *server, const char *name, uint32_t level,
                            const void *buffer, uint32_t count);
// 2220 unless the name is a group of the domain; the group is opened only when group is given.
uint32_t GrouppOpenGroup(SAMPR_HANDLE domain, uint32_t access, const char *name,
                         SAMPR_HANDLE *group, uint32_t *rid);
// A new exactly sized record of the group at level 0, 1 or 2.
uint32_t GrouppGetInfo(SAMPR_HANDLE domain, uint32_t rid, uint32_t level, void **buffer);
uint32_t GrouppChangeMember(const char *server, const char *group, const char *user, int add);
uint32_t GrouppSetUsers(const char *server, const char *name, uint32_t level, const void *buffer,
                        uint32_t count, int delete_group);
void GrouppRelocationRoutine(uint32_t level, BUFFER_DESCRIPTOR *descriptor, ptrdiff_t offset);

#ifdef __cplusplus
}
#endif
