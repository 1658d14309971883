// Local forms of the SAM information records: the records the accounts library hands out and
// takes in, laid out field by field as the samr records are, with counted strings in the server
// code set and times as UNIX seconds in the first word of each 64-bit slot. They are native
// structs: the RPC stubs build their format strings from offsetof and sizeof, never from fixed
// 32-bit sizes. Every string, descriptor and array a result points to is a separate lmmalloc
// block, freed node by node by the SamIFree_* calls.
#pragma once

#include <stdint.h>

#include "core/ntacl.h"
#include "core/ntstring.h"
#include "core/nttime.h"

#ifdef __cplusplus
extern "C" {
#endif

// A time slot: UNIX seconds (signed) in LowPart; HighPart is not read.
typedef struct _OLD_LARGE_INTEGER {
    uint32_t LowPart;
    int32_t HighPart;
} OLD_LARGE_INTEGER;

typedef struct _SAMPR_SR_SECURITY_DESCRIPTOR {
    uint32_t Length;
    uint8_t *SecurityDescriptor; // self-relative
} SAMPR_SR_SECURITY_DESCRIPTOR;

typedef struct _SAMPR_LOGON_HOURS {
    uint16_t UnitsPerWeek;
    uint8_t *LogonHours; // (UnitsPerWeek + 7) / 8 bytes
} SAMPR_LOGON_HOURS;

// 512 bytes of buffer, the text at its end, then its byte length.
typedef struct _SAMPR_ENCRYPTED_USER_PASSWORD {
    uint8_t Buffer[516];
} SAMPR_ENCRYPTED_USER_PASSWORD;

// ---- Domain information ---------------------------------------------------------------------

typedef struct _VOR_SAMPR_DOMAIN_PASSWORD_INFORMATION {
    uint16_t MinPasswordLength;
    uint16_t PasswordHistoryLength;
    uint32_t PasswordProperties;
    OLD_LARGE_INTEGER MaxPasswordAge;
    OLD_LARGE_INTEGER MinPasswordAge;
} VOR_SAMPR_DOMAIN_PASSWORD_INFORMATION;

typedef struct _VOR_SAMPR_DOMAIN_GENERAL_INFORMATION {
    OLD_LARGE_INTEGER ForceLogoff;
    MBSCHAR_STRING OemInformation;
    MBSCHAR_STRING DomainName;
    MBSCHAR_STRING ReplicaSource;
    LARGE_INTEGER ModifiedCount;
    uint32_t ServerState;
    uint32_t ServerRole;
    uint8_t UasCompatibilityRequired;
    uint32_t UserCount;
    uint32_t GroupCount;
    uint32_t AliasCount;
} VOR_SAMPR_DOMAIN_GENERAL_INFORMATION;

typedef struct _VOR_SAMPR_DOMAIN_LOCKOUT_INFORMATION {
    OLD_LARGE_INTEGER LockoutDuration;
    OLD_LARGE_INTEGER LockoutObservationWindow;
    uint16_t LockoutThreshold;
} VOR_SAMPR_DOMAIN_LOCKOUT_INFORMATION;

typedef struct _VOR_SAMPR_DOMAIN_GENERAL_INFORMATION2 {
    VOR_SAMPR_DOMAIN_GENERAL_INFORMATION I1;
    OLD_LARGE_INTEGER LockoutDuration;
    OLD_LARGE_INTEGER LockoutObservationWindow;
    uint16_t LockoutThreshold;
} VOR_SAMPR_DOMAIN_GENERAL_INFORMATION2;

typedef struct _VOR_SAMPR_DOMAIN_MODIFIED_INFORMATION {
    LARGE_INTEGER DomainModifiedCount;
    OLD_LARGE_INTEGER CreationTime;
} VOR_SAMPR_DOMAIN_MODIFIED_INFORMATION;

typedef struct _VOR_SAMPR_DOMAIN_MODIFIED_INFORMATION2 {
    LARGE_INTEGER DomainModifiedCount;
    OLD_LARGE_INTEGER CreationTime;
    LARGE_INTEGER ModifiedCountAtLastPromotion;
} VOR_SAMPR_DOMAIN_MODIFIED_INFORMATION2;

// Class 9: the state word and four spare bytes, one 8-byte value on the wire.
typedef struct _VOR_SAMPR_DOMAIN_STATE_INFORMATION {
    uint32_t ServerState;
    uint32_t Spare;
} VOR_SAMPR_DOMAIN_STATE_INFORMATION;

typedef union _VOR_SAMPR_DOMAIN_INFO_BUFFER {
    VOR_SAMPR_DOMAIN_PASSWORD_INFORMATION Password;   // 1
    VOR_SAMPR_DOMAIN_GENERAL_INFORMATION General;     // 2
    OLD_LARGE_INTEGER Logoff;                         // 3 ForceLogoff
    MBSCHAR_STRING Oem;                               // 4 OemInformation
    MBSCHAR_STRING Name;                              // 5 DomainName
    MBSCHAR_STRING Replication;                       // 6 ReplicaSource
    uint32_t Role;                                    // 7 ServerRole
    VOR_SAMPR_DOMAIN_MODIFIED_INFORMATION Modified;   // 8
    VOR_SAMPR_DOMAIN_STATE_INFORMATION State;         // 9
    VOR_SAMPR_DOMAIN_GENERAL_INFORMATION2 General2;   // 11
    VOR_SAMPR_DOMAIN_LOCKOUT_INFORMATION Lockout;     // 12
    VOR_SAMPR_DOMAIN_MODIFIED_INFORMATION2 Modified2; // 13
} VOR_SAMPR_DOMAIN_INFO_BUFFER;

// ---- Group and alias information --------------------------------------------------------------

typedef struct _SAMPR_GROUP_GENERAL_INFORMATION {
    MBSCHAR_STRING Name;
    uint32_t Attributes;
    uint32_t MemberCount;
    MBSCHAR_STRING AdminComment;
} SAMPR_GROUP_GENERAL_INFORMATION;

typedef union _SAMPR_GROUP_INFO_BUFFER {
    SAMPR_GROUP_GENERAL_INFORMATION General; // 1
    MBSCHAR_STRING Name;                     // 2
    uint32_t Attributes;                     // 3
    MBSCHAR_STRING AdminComment;             // 4
} SAMPR_GROUP_INFO_BUFFER;

typedef struct _SAMPR_ALIAS_GENERAL_INFORMATION {
    MBSCHAR_STRING Name;
    uint32_t MemberCount;
    MBSCHAR_STRING AdminComment;
} SAMPR_ALIAS_GENERAL_INFORMATION;

typedef union _SAMPR_ALIAS_INFO_BUFFER {
    SAMPR_ALIAS_GENERAL_INFORMATION General; // 1
    MBSCHAR_STRING Name;                     // 2
    MBSCHAR_STRING AdminComment;             // 3
} SAMPR_ALIAS_INFO_BUFFER;

// ---- User information -----------------------------------------------------------------------

// WhichFields bits of the all-information record.
#define USER_ALL_USERNAME 0x00000001u
#define USER_ALL_FULLNAME 0x00000002u
#define USER_ALL_USERID 0x00000004u
#define USER_ALL_PRIMARYGROUPID 0x00000008u
#define USER_ALL_ADMINCOMMENT 0x00000010u
#define USER_ALL_USERCOMMENT 0x00000020u
#define USER_ALL_HOMEDIRECTORY 0x00000040u
#define USER_ALL_HOMEDIRECTORYDRIVE 0x00000080u
#define USER_ALL_SCRIPTPATH 0x00000100u
#define USER_ALL_PROFILEPATH 0x00000200u
#define USER_ALL_WORKSTATIONS 0x00000400u
#define USER_ALL_LASTLOGON 0x00000800u
#define USER_ALL_LASTLOGOFF 0x00001000u
#define USER_ALL_LOGONHOURS 0x00002000u
#define USER_ALL_BADPASSWORDCOUNT 0x00004000u
#define USER_ALL_LOGONCOUNT 0x00008000u
#define USER_ALL_PASSWORDCANCHANGE 0x00010000u
#define USER_ALL_PASSWORDMUSTCHANGE 0x00020000u
#define USER_ALL_PASSWORDLASTSET 0x00040000u
#define USER_ALL_ACCOUNTEXPIRES 0x00080000u
#define USER_ALL_USERACCOUNTCONTROL 0x00100000u
#define USER_ALL_PARAMETERS 0x00200000u
#define USER_ALL_COUNTRYCODE 0x00400000u
#define USER_ALL_CODEPAGE 0x00800000u
#define USER_ALL_NTPASSWORDPRESENT 0x01000000u
#define USER_ALL_LMPASSWORDPRESENT 0x02000000u
#define USER_ALL_PRIVATEDATA 0x04000000u
#define USER_ALL_PASSWORDEXPIRED 0x08000000u
#define USER_ALL_SECURITYDESCRIPTOR 0x10000000u
#define USER_ALL_OWFPASSWORD 0x20000000u

typedef struct _VOR_SAMPR_USER_ALL_INFORMATION {
    OLD_LARGE_INTEGER LastLogon;
    OLD_LARGE_INTEGER LastLogoff;
    OLD_LARGE_INTEGER PasswordLastSet;
    OLD_LARGE_INTEGER AccountExpires;
    OLD_LARGE_INTEGER PasswordCanChange;
    OLD_LARGE_INTEGER PasswordMustChange;
    MBSCHAR_STRING UserName;
    MBSCHAR_STRING FullName;
    MBSCHAR_STRING HomeDirectory;
    MBSCHAR_STRING HomeDirectoryDrive;
    MBSCHAR_STRING ScriptPath;
    MBSCHAR_STRING ProfilePath;
    MBSCHAR_STRING AdminComment;
    MBSCHAR_STRING WorkStations;
    MBSCHAR_STRING UserComment;
    MBSCHAR_STRING Parameters;
    MBSCHAR_STRING LmOwfPassword;
    MBSCHAR_STRING NtOwfPassword; // the clear password while 0x20000000 is not given
    MBSCHAR_STRING PrivateData;
    SAMPR_SR_SECURITY_DESCRIPTOR SecurityDescriptor;
    uint32_t UserId;
    uint32_t PrimaryGroupId;
    uint32_t UserAccountControl;
    uint32_t WhichFields;
    SAMPR_LOGON_HOURS LogonHours;
    uint16_t BadPasswordCount;
    uint16_t LogonCount;
    uint16_t CountryCode;
    uint16_t CodePage;
    uint8_t LmPasswordPresent;
    uint8_t NtPasswordPresent;
    uint8_t PasswordExpired;
    uint8_t PrivateDataSensitive;
} VOR_SAMPR_USER_ALL_INFORMATION;

typedef struct _SAMPR_USER_GENERAL_INFORMATION {
    MBSCHAR_STRING UserName;
    MBSCHAR_STRING FullName;
    uint32_t PrimaryGroupId;
    MBSCHAR_STRING AdminComment;
    MBSCHAR_STRING UserComment;
} SAMPR_USER_GENERAL_INFORMATION;

typedef struct _SAMPR_USER_PREFERENCES_INFORMATION {
    MBSCHAR_STRING UserComment;
    MBSCHAR_STRING Reserved1;
    uint16_t CountryCode;
    uint16_t CodePage;
} SAMPR_USER_PREFERENCES_INFORMATION;

typedef struct _SAMPR_USER_LOGON_INFORMATION {
    MBSCHAR_STRING UserName;
    MBSCHAR_STRING FullName;
    uint32_t UserId;
    uint32_t PrimaryGroupId;
    MBSCHAR_STRING HomeDirectory;
    MBSCHAR_STRING HomeDirectoryDrive;
    MBSCHAR_STRING ScriptPath;
    MBSCHAR_STRING ProfilePath;
    MBSCHAR_STRING WorkStations;
    OLD_LARGE_INTEGER LastLogon;
    OLD_LARGE_INTEGER LastLogoff;
    OLD_LARGE_INTEGER PasswordLastSet;
    OLD_LARGE_INTEGER PasswordCanChange;
    OLD_LARGE_INTEGER PasswordMustChange;
    SAMPR_LOGON_HOURS LogonHours;
    uint16_t BadPasswordCount;
    uint16_t LogonCount;
    uint32_t UserAccountControl;
} SAMPR_USER_LOGON_INFORMATION;

typedef struct _SAMPR_USER_ACCOUNT_INFORMATION {
    MBSCHAR_STRING UserName;
    MBSCHAR_STRING FullName;
    uint32_t UserId;
    uint32_t PrimaryGroupId;
    MBSCHAR_STRING HomeDirectory;
    MBSCHAR_STRING HomeDirectoryDrive;
    MBSCHAR_STRING ScriptPath;
    MBSCHAR_STRING ProfilePath;
    MBSCHAR_STRING AdminComment;
    MBSCHAR_STRING WorkStations;
    OLD_LARGE_INTEGER LastLogon;
    OLD_LARGE_INTEGER LastLogoff;
    SAMPR_LOGON_HOURS LogonHours;
    uint16_t BadPasswordCount;
    uint16_t LogonCount;
    OLD_LARGE_INTEGER PasswordLastSet;
    OLD_LARGE_INTEGER AccountExpires;
    uint32_t UserAccountControl;
} SAMPR_USER_ACCOUNT_INFORMATION;

typedef struct _SAMPR_USER_NAME_INFORMATION {
    MBSCHAR_STRING UserName;
    MBSCHAR_STRING FullName;
} SAMPR_USER_NAME_INFORMATION;

typedef struct _SAMPR_USER_HOME_INFORMATION {
    MBSCHAR_STRING HomeDirectory;
    MBSCHAR_STRING HomeDirectoryDrive;
} SAMPR_USER_HOME_INFORMATION;

typedef struct _SAMPR_USER_SET_PASSWORD_INFORMATION {
    MBSCHAR_STRING Password; // clear text
    uint8_t PasswordExpired;
} SAMPR_USER_SET_PASSWORD_INFORMATION;

typedef struct _SAMPR_USER_INTERNAL1_INFORMATION {
    uint8_t EncryptedNtOwfPassword[16];
    uint8_t EncryptedLmOwfPassword[16];
    uint8_t NtPasswordPresent;
    uint8_t LmPasswordPresent;
    uint8_t PasswordExpired;
} SAMPR_USER_INTERNAL1_INFORMATION;

// StatisticsToApply bits of class 19.
#define USER_LOGON_STAT_LAST_LOGON 0x1u
#define USER_LOGON_STAT_LAST_LOGOFF 0x2u
#define USER_LOGON_STAT_BAD_PWD_COUNT 0x4u
#define USER_LOGON_STAT_LOGON_COUNT 0x8u

typedef struct _SAMPR_USER_INTERNAL2_INFORMATION {
    uint32_t StatisticsToApply;
    OLD_LARGE_INTEGER LastLogon;
    OLD_LARGE_INTEGER LastLogoff;
    uint16_t BadPasswordCount;
    uint16_t LogonCount;
} SAMPR_USER_INTERNAL2_INFORMATION;

typedef struct _VOR_SAMPR_USER_INTERNAL3_INFORMATION {
    VOR_SAMPR_USER_ALL_INFORMATION I1;
    OLD_LARGE_INTEGER LastBadPasswordTime;
} VOR_SAMPR_USER_INTERNAL3_INFORMATION;

typedef struct _VOR_SAMPR_USER_INTERNAL4_INFORMATION {
    VOR_SAMPR_USER_ALL_INFORMATION I1;
    SAMPR_ENCRYPTED_USER_PASSWORD UserPassword;
} VOR_SAMPR_USER_INTERNAL4_INFORMATION;

typedef struct _SAMPR_USER_INTERNAL5_INFORMATION {
    SAMPR_ENCRYPTED_USER_PASSWORD UserPassword;
    uint8_t PasswordExpired;
} SAMPR_USER_INTERNAL5_INFORMATION;

typedef union _VOR_SAMPR_USER_INFO_BUFFER {
    SAMPR_USER_GENERAL_INFORMATION General;          // 1
    SAMPR_USER_PREFERENCES_INFORMATION Preferences;  // 2
    SAMPR_USER_LOGON_INFORMATION Logon;              // 3
    SAMPR_LOGON_HOURS LogonHours;                    // 4
    SAMPR_USER_ACCOUNT_INFORMATION Account;          // 5
    SAMPR_USER_NAME_INFORMATION Name;                // 6
    MBSCHAR_STRING AccountName;                      // 7
    MBSCHAR_STRING FullName;                         // 8
    uint32_t PrimaryGroupId;                         // 9
    SAMPR_USER_HOME_INFORMATION Home;                // 10
    MBSCHAR_STRING Script;                           // 11
    MBSCHAR_STRING Profile;                          // 12
    MBSCHAR_STRING AdminComment;                     // 13
    MBSCHAR_STRING WorkStations;                     // 14
    SAMPR_USER_SET_PASSWORD_INFORMATION SetPassword; // 15 and 25
    uint32_t Control;                                // 16
    OLD_LARGE_INTEGER Expires;                       // 17
    SAMPR_USER_INTERNAL1_INFORMATION Internal1;      // 18
    SAMPR_USER_INTERNAL2_INFORMATION Internal2;      // 19
    MBSCHAR_STRING Parameters;                       // 20
    VOR_SAMPR_USER_ALL_INFORMATION All;              // 21
    VOR_SAMPR_USER_INTERNAL3_INFORMATION Internal3;  // 22
    VOR_SAMPR_USER_INTERNAL4_INFORMATION Internal4;  // 23
    SAMPR_USER_INTERNAL5_INFORMATION Internal5;      // 24
} VOR_SAMPR_USER_INFO_BUFFER;

// ---- Display information --------------------------------------------------------------------

typedef struct _SAMPR_DOMAIN_DISPLAY_USER {
    uint32_t Index;
    uint32_t Rid;
    uint32_t AccountControl;
    MBSCHAR_STRING AccountName;
    MBSCHAR_STRING AdminComment;
    MBSCHAR_STRING FullName;
} SAMPR_DOMAIN_DISPLAY_USER;

typedef struct _SAMPR_DOMAIN_DISPLAY_MACHINE {
    uint32_t Index;
    uint32_t Rid;
    uint32_t AccountControl;
    MBSCHAR_STRING AccountName;
    MBSCHAR_STRING AdminComment;
} SAMPR_DOMAIN_DISPLAY_MACHINE;

typedef struct _SAMPR_DOMAIN_DISPLAY_GROUP {
    uint32_t Index;
    uint32_t Rid;
    uint32_t Attributes;
    MBSCHAR_STRING AccountName;
    MBSCHAR_STRING AdminComment;
} SAMPR_DOMAIN_DISPLAY_GROUP;

typedef struct _SAMPR_DOMAIN_DISPLAY_OEM {
    uint32_t Index;
    MBSCHAR_STRING OemName; // 8-bit, sent as it is
} SAMPR_DOMAIN_DISPLAY_OEM;

typedef struct _VOR_SAMPR_DISPLAY_INFO_BUFFER {
    uint32_t EntriesRead;
    void *Buffer; // an array of the class's entries
} VOR_SAMPR_DISPLAY_INFO_BUFFER;
typedef VOR_SAMPR_DISPLAY_INFO_BUFFER SAMPR_DISPLAY_INFO_BUFFER;

// ---- Arrays ---------------------------------------------------------------------------------

typedef struct _SAMPR_RID_ENUMERATION {
    uint32_t RelativeId;
    MBSCHAR_STRING Name;
} SAMPR_RID_ENUMERATION;

typedef struct _SAMPR_ENUMERATION_BUFFER {
    uint32_t EntriesRead;
    SAMPR_RID_ENUMERATION *Buffer;
} SAMPR_ENUMERATION_BUFFER;

typedef struct _SAMPR_ULONG_ARRAY {
    uint32_t Count;
    uint32_t *Element;
} SAMPR_ULONG_ARRAY;

typedef struct _SAMPR_SID_INFORMATION {
    PSID SidPointer;
} SAMPR_SID_INFORMATION;

typedef struct _SAMPR_PSID_ARRAY {
    uint32_t Count;
    SAMPR_SID_INFORMATION *Sids;
} SAMPR_PSID_ARRAY;

typedef struct _SAMPR_RETURNED_USTRING_ARRAY {
    uint32_t Count;
    MBSCHAR_STRING *Element;
} SAMPR_RETURNED_USTRING_ARRAY;

typedef struct _SAMPR_GET_MEMBERS_BUFFER {
    uint32_t MemberCount;
    uint32_t *Members;
    uint32_t *Attributes;
} SAMPR_GET_MEMBERS_BUFFER;

typedef struct _GROUP_MEMBERSHIP_ENTRY {
    uint32_t RelativeId;
    uint32_t Attributes;
} SAMPR_GROUP_MEMBERSHIP;

typedef struct _SAMPR_GET_GROUPS_BUFFER {
    uint32_t MembershipCount;
    SAMPR_GROUP_MEMBERSHIP *Groups;
} SAMPR_GET_GROUPS_BUFFER;

typedef struct _USER_DOMAIN_PASSWORD_INFORMATION {
    uint16_t MinPasswordLength;
    uint32_t PasswordProperties;
} USER_DOMAIN_PASSWORD_INFORMATION;

#ifdef __cplusplus
}

static_assert(sizeof(VOR_SAMPR_DOMAIN_STATE_INFORMATION) == 8, "domain class 9 is 8 bytes");
static_assert(sizeof(SAMPR_ENCRYPTED_USER_PASSWORD) == 516, "encrypted password buffer");
#endif
