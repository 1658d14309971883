// libledger: the accounts library. Keeps the accounts and policy databases (users, groups,
// aliases, the LSA policy and accounts, alias memberships, the SID to UNIX name map) and answers
// the logon, token and mapping calls of the server processes.
//
// Handles are opaque: a slot index and a generation, never a pointer. Results are NT status
// values, negative for failure. Buffers handed out come from lmmalloc; the caller frees each with
// one lmfree.
#pragma once

#include <stdint.h>
#include <time.h>

#include "core/ntacl.h"
#include "core/ntstatus.h"
#include "core/nttime.h"
#include "core/ntstring.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void *SAMPR_HANDLE;

// ---- Start-up ------------------------------------------------------------------------------

// Opens the four database files, fills the domain globals of the security library (handles,
// domain SIDs and name, SeUasCompatibilityRequired, PolicynameDomainName/Sid) and opens the
// trusted handles. flag: 1 when the caller has attached the server's shared memory. Once per
// process; later calls return the first result. Creates nothing.
NTSTATUS SamIInitialize(uint32_t flag);
NTSTATUS SampCtrlInitialize(void);
NTSTATUS SampSrvInitialize(void);
NTSTATUS SampDmnInitialize(void);
void SampLoadNotificationPackages(void);

// 1 primary, 2 backup, 3 member server; returns 0 after storing it.
uint32_t GetNetlogonRole(uint32_t *role);

#define SAM_SERVER_ALL_ACCESS 0xF003Fu
NTSTATUS SamIConnect(SAMPR_HANDLE *server, uint32_t access, uint32_t trusted);
// Closes the handle and nulls it; 0xC0000008 for a stale or forged handle.
NTSTATUS VorSamrCloseHandle(SAMPR_HANDLE *handle);

// ---- Logon ---------------------------------------------------------------------------------

#define LEDGER_CLEARTEXT_ALLOWED 0x2u

// One network logon, filled by field name.
typedef struct _LEDGER_NETWORK_LOGON {
    MBSCHAR_STRING ServerName;
    MBSCHAR_STRING LogonDomainName; // as the client gave it
    uint32_t ParameterControl;
    MBSCHAR_STRING UserName;
    MBSCHAR_STRING Workstation;
    uint8_t Challenge[8];
    const uint8_t *LmResponse;
    uint32_t LmResponseLength;
    const uint8_t *NtResponse;
    uint32_t NtResponseLength;
} LEDGER_NETWORK_LOGON;

typedef struct _LEDGER_GROUP_MEMBERSHIP {
    uint32_t RelativeId;
    uint32_t Attributes;
} LEDGER_GROUP_MEMBERSHIP;

// Flags of a successful logon.
#define LEDGER_LOGON_NOENCRYPTION 0x01u // vouched for or guest: no signing for this logon
#define LEDGER_LOGON_CLEARTEXT 0x02u
#define LEDGER_LOGON_LM_KEY 0x08u // session key from the LM one-way form

#define LEDGER_TIME_NEVER 0x7FFFFFFF

// Result of SampUserCheck: one lmmalloc block holding the record, the group list, the domain
// name text and the domain SID.
typedef struct _LEDGER_USER_INFO {
    int32_t LogoffTime;
    int32_t KickoffTime;
    uint32_t UserId;
    uint32_t PrimaryGroupId;
    uint32_t GroupCount;
    LEDGER_GROUP_MEMBERSHIP *Groups;
    uint32_t UserFlags;
    uint8_t UserSessionKey[16];
    uint8_t LmKey[8];
    MBSCHAR_STRING LogonDomainName;
    PSID LogonDomainSid;
} LEDGER_USER_INFO;

NTSTATUS SampUserCheck(SAMPR_HANDLE domain, BOOLEAN uas_compatibility, BOOLEAN check_password,
                       const LEDGER_NETWORK_LOGON *logon, const MBSCHAR_STRING *domain_name,
                       PSID domain_sid, uint32_t level, LEDGER_USER_INFO **info);
void NlComputeChallenge(uint8_t challenge[8]);
void LogPasswdViolation(void);

// ---- Tokens --------------------------------------------------------------------------------

// Appends (attributes 7) the alias SIDs that the membership records of both domains give for the
// array's SIDs, each once; 0xC000015A past 750 entries. The SIDs appended belong to the library.
NTSTATUS AddAliasSidsToTokenSids(SID_AND_ATTRIBUTES *sids, uint32_t flag, uint32_t *count,
                                 uint32_t *owner_index, BOOLEAN *administrators,
                                 BOOLEAN *server_operators);
// Word n = 3 when an LSA account of the SIDs holds a privilege of LM number n; mask = OR of
// their AccountSystemAccess.
NTSTATUS SamIGetPrivilegesAndSystemAccessForSids(uint32_t count, const SID_AND_ATTRIBUTES *sids,
                                                 uint16_t privileges[7], uint32_t *access,
                                                 uint32_t level);
// held = 1 when an LSA account of the SIDs holds the privilege, also one that no token word
// carries (the remote shutdown privilege).
NTSTATUS SamISidsHoldPrivilege(uint32_t count, const SID_AND_ATTRIBUTES *sids, LUID privilege,
                               BOOLEAN *held);
// One uid per SID: its SidUName name's uid, World: "lmworld", else (uid_t)-1.
NTSTATUS GetMappedUnixUidsForSids(const SID_AND_ATTRIBUTES *sids, uint32_t count, uint32_t **uids);

// ---- SID to UNIX name map ------------------------------------------------------------------

typedef struct _LEDGER_SID_LIST {
    uint32_t Count;
    PSID *Sids;
} LEDGER_SID_LIST;

typedef struct _LEDGER_SID_UNAME {
    PSID Sid;
    MBSCHAR_STRING UnixName; // Buffer NUL-terminated
} LEDGER_SID_UNAME;

NTSTATUS VorSamrMapSidToUnixName(SAMPR_HANDLE server, PSID sid, MBSCHAR_STRING *name);
NTSTATUS VorSamrEnumerateSidsByUnixName(SAMPR_HANDLE server, const MBSCHAR_STRING *name,
                                        LEDGER_SID_LIST **list);
NTSTATUS VorSamrAddSidUnixNamePair(SAMPR_HANDLE server, const MBSCHAR_STRING *name, PSID sid);
NTSTATUS VorSamrDeleteSidToUnixNameMappingBySid(SAMPR_HANDLE server, PSID sid);
NTSTATUS VorSamrDeleteSidToUnixNameMappingByUnixName(SAMPR_HANDLE server,
                                                     const MBSCHAR_STRING *name);
NTSTATUS VorSamrEnumerateAllSidToUnixNameMappings(SAMPR_HANDLE server, uint32_t *count,
                                                  LEDGER_SID_UNAME **mappings);

// ---- Time ----------------------------------------------------------------------------------

// direction 1: UNIX time to local-time seconds (t + the local UTC offset); 0: the reverse.
time_t convert_time(int direction, time_t t);

// ---- Provisioning and account upkeep (ledgerctl) ---------------------------------------------

#define LEDGER_ROLE_CONTROLLER 1
#define LEDGER_ROLE_MEMBER 0

// Creates the four files with the default objects of the role. The administrator password is
// given as its NT one-way form. 0xC0000035 when any database file exists already.
NTSTATUS LedgerProvision(int controller, const uint8_t admin_ntowf[16]);
// A backup controller's database: the controller defaults under the primary's domain SID
// (S-1-5-21-a-b-c), role 2, every ModifiedCount 0, the Administrator without a password.
NTSTATUS LedgerProvisionBackup(PSID domain_sid);
// New user: next RID, normal account in Domain Users, mapped to unix_name.
NTSTATUS LedgerAddUser(const char *name, const char *unix_name, uint32_t *rid);
// New password: NT one-way form, and the LM one when lmowf is not null; PasswordLastSet now.
NTSTATUS LedgerSetPassword(const char *name, const uint8_t ntowf[16], const uint8_t *lmowf);
// A trust account NAME$ (NAME at most 15 characters), enabled, with the account-control bit uac
// (0x80 workstation, 0x100 server) and the NT one-way form of its password.
NTSTATUS LedgerAddMachine(const char *name, uint32_t uac, const uint8_t ntowf[16]);

#ifdef __cplusplus
}
#endif
