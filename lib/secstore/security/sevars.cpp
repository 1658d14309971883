// The process-wide values of the security reference monitor: well-known SIDs and their display
// names, the privilege table, the default DACL of system objects, the audit subsystem names, the
// system token and subject, and the generic mappings of the suite's objects.
#include <string.h>

#include "core/alloc.h"
#include "core/messages.h"
#include "core/shmem.h"
#include "core/util.h"
#include "secpriv.h"
#include "secstore/security.h"

using namespace sec;

extern "C" {

PSID SeNullSid, SeWorldSid, SeLocalSid, SeCreatorOwnerSid, SeCreatorGroupSid;
PSID SeNtAuthoritySid, SeDialupSid, SeNetworkSid, SeBatchSid, SeInteractiveSid;
PSID SeServiceSid, SeAnonymousSid, SeAuthUsersSid, SeLocalSystemSid;
PSID SeAliasAdminsSid, SeAliasUsersSid, SeAliasGuestsSid, SeAliasPowerUsersSid;
PSID SeAliasAccountOpsSid, SeAliasSystemOpsSid, SeAliasPrintOpsSid, SeAliasBackupOpsSid;
PSID SeLogonSid;

const SID_IDENTIFIER_AUTHORITY SepNullSidAuthority = {{0, 0, 0, 0, 0, 0}};
const SID_IDENTIFIER_AUTHORITY SepWorldSidAuthority = {{0, 0, 0, 0, 0, 1}};
const SID_IDENTIFIER_AUTHORITY SepLocalSidAuthority = {{0, 0, 0, 0, 0, 2}};
const SID_IDENTIFIER_AUTHORITY SepCreatorSidAuthority = {{0, 0, 0, 0, 0, 3}};
const SID_IDENTIFIER_AUTHORITY SepNtAuthority = {{0, 0, 0, 0, 0, 5}};

PSID SeAccountDomainSid;
PSID SeAccountDomainUsersSid;
PSID SeBuiltinDomainSid;
void *SeServerHandle, *SeAccountDomainHandle, *SeBuiltinDomainHandle, *SePolicyHandle;
MBSCHAR_STRING SeAccountDomainName;
BOOLEAN SeUasCompatibilityRequired;
MBSCHAR_STRING PolicynameDomainName;
PSID PolicynameDomainSid;

char *pSidNameNull, *pSidNameWorld, *pSidNameLocal, *pSidNameCreatorOwner, *pSidNameCreatorGroup,
    *pSidNameNtDomain, *pSidNameNtAuthority, *pSidNameDialup, *pSidNameNetwork, *pSidNameBatch,
    *pSidNameInteractive, *pSidNameService, *pSidNameBuiltin, *pSidNameSystem, *pSidNameAnonymous,
    *pSidNameAuthUsers;

#define PRIV(name, text, low, lm)                                                                  \
    { name, text, {low, 0}, lm }
const SE_PRIVILEGE_ENTRY SePrivileges[SE_PRIVILEGE_COUNT] = {
    {"", "", {0xFFFFFF, 0xFFFFFF}, 7},
    {"", "", {0xFFFFFF, 0xFFFFFF}, 7},
    PRIV("SeCreateTokenPrivilege", "Create a token object", 2, 7),
    PRIV("SeAssignPrimaryTokenPrivilege", "Replace a process level token", 3, 7),
    PRIV("SeLockMemoryPrivilege", "Lock pages in memory", 4, 7),
    PRIV("SeIncreaseQuotaPrivilege", "Increase quotas", 5, 7),
    PRIV("SeMachineAccountPrivilege", "Add workstations to domain", 6, 6),
    PRIV("SeTcbPrivilege", "Act as part of the operating system", 7, 0),
    PRIV("SeSecurityPrivilege", "Manage auditing and security log", 8, 3),
    PRIV("SeTakeOwnershipPrivilege", "Take ownership of files or other objects", 9, 1),
    PRIV("SeLoadDriverPrivilege", "Load and unload device drivers", 10, 7),
    PRIV("SeCreatePagefilePrivilege", "Create a pagefile", 15, 7),
    PRIV("SeIncreaseBasePriorityPrivilege", "Increase scheduling priority", 14, 7),
    PRIV("SeSystemProfilePrivilege", "Profile system performance", 11, 7),
    PRIV("SeSystemtimePrivilege", "Change the system time", 12, 7),
    PRIV("SeProfileSingleProcessPrivilege", "Profile single process", 13, 7),
    PRIV("SeCreatePermanentPrivilege", "Create permanent shared objects", 16, 7),
    PRIV("SeBackupPrivilege", "Back up files and directories", 17, 5),
    PRIV("SeRestorePrivilege", "Restore files and directories", 18, 4),
    PRIV("SeShutdownPrivilege", "Shut down the system", 19, 7),
    PRIV("SeDebugPrivilege", "Debug programs", 20, 7),
    PRIV("SeAuditPrivilege", "Generate security audits", 21, 2),
    PRIV("SeSystemEnvironmentPrivilege", "Modify firmware environment values", 22, 7),
    PRIV("SeChangeNotifyPrivilege", "Bypass traverse checking", 23, 7),
    PRIV("SeRemoteShutdownPrivilege", "Force shutdown from a remote system", 24, 7),
};
#undef PRIV

PACL SeSystemDefaultDacl;
MBSCHAR_STRING SeSubsystemName, SeKernelName, SeFileSubsystemName, SePrintSubsystemName;
const LUID SeSystemAuthenticationId = {0x3E7, 0};
uint32_t SeLmworldUid, SeOzkadminUid;

SUBJECT_CONTEXT SeSystemSubject;
SECURITY_TOKEN *SeSystemToken;
SUBJECT_CONTEXT SeAnonymousSubject;

#define MAP(r, w, x, a)                                                                            \
    { r, w, x, a }
const GENERIC_MAPPING SepFileMapping = MAP(0x00120089, 0x00120116, 0x001200A0, 0x001F01FF);
const GENERIC_MAPPING SrvShareFileGenericMapping =
    MAP(0x00120089, 0x00120116, 0x001200A0, 0x001F01FF);
const GENERIC_MAPPING SepShareConnectMapping = MAP(0x00020001, 0x00020002, 0x00020000, 0x000F0003);
const GENERIC_MAPPING SsCharDevMapping = MAP(0x00020003, 0x00020010, 0x00020000, 0x000F0013);
const GENERIC_MAPPING SsConfigInfoMapping = MAP(0x00020005, 0x00020010, 0x00020000, 0x000F0017);
const GENERIC_MAPPING SsConnectionMapping = MAP(0x00020001, 0x00020000, 0x00020000, 0x000F0001);
const GENERIC_MAPPING SsDiskMapping = MAP(0x00020001, 0x00020000, 0x00020000, 0x000F0001);
const GENERIC_MAPPING SsFileMapping = MAP(0x00020001, 0x00020010, 0x00020000, 0x000F0011);
const GENERIC_MAPPING SsSessionMapping = MAP(0x00020001, 0x00020010, 0x00020000, 0x000F0011);
const GENERIC_MAPPING SsShareMapping = MAP(0x00020003, 0x00020010, 0x00020001, 0x000F0013);
const GENERIC_MAPPING SsStatisticsMapping = MAP(0x00020001, 0x00020000, 0x00020000, 0x000F0001);
const GENERIC_MAPPING AtGlobalInformationMapping =
    MAP(0x0002000C, 0x00020003, 0x00020000, 0x000F000F);
const GENERIC_MAPPING NlGlobalNetlogonInfoMapping =
    MAP(0x00020000, 0x00020000, 0x00020000, 0x000F000F);
const GENERIC_MAPPING WsConfigInfoMapping = MAP(0x00020007, 0x00020008, 0x00020000, 0x000F000F);
const GENERIC_MAPPING WsMessageSendMapping = MAP(0x00020000, 0x00020001, 0x00020000, 0x000F0001);
const GENERIC_MAPPING LogFileObjectMapping = MAP(0x00020001, 0x00020002, 0x0002001C, 0x000F001F);
const GENERIC_MAPPING MsgMessageNameMapping = MAP(0x00020003, 0x0002000C, 0x00020000, 0x000F000F);
const GENERIC_MAPPING ScManagerObjectMapping = MAP(0x00020014, 0x00020022, 0x00020009, 0x000F003F);
const GENERIC_MAPPING ScServiceObjectMapping = MAP(0x0002008D, 0x00020002, 0x00020170, 0x000F01FF);
const GENERIC_MAPPING RegistryGenericMapping = MAP(0x00020019, 0x00020006, 0x00020019, 0x000F003F);
const GENERIC_MAPPING RPLGenericMapping = MAP(0x00020018, 0x00020025, 0x00020000, 0x000F003F);
const GENERIC_MAPPING SpoolerGenericMapping[3] = {
    MAP(0x00020002, 0x00020003, 0x00020002, 0x000F0003),
    MAP(0x00020008, 0x00020008, 0x00020008, 0x000F000C),
    MAP(0x00020010, 0x00020010, 0x00020010, 0x000F0010),
};
#undef MAP

} // extern "C"

namespace {

bool initialised;

struct NameSlot {
    char **slot;
    uint32_t id;
};
const NameSlot kNames[] = {
    {&pSidNameNull, 8192},         {&pSidNameWorld, 8193},        {&pSidNameLocal, 8194},
    {&pSidNameCreatorOwner, 8195}, {&pSidNameCreatorGroup, 8196}, {&pSidNameNtDomain, 8197},
    {&pSidNameNtAuthority, 8198},  {&pSidNameDialup, 8199},       {&pSidNameNetwork, 8200},
    {&pSidNameBatch, 8201},        {&pSidNameInteractive, 8202},  {&pSidNameService, 8203},
    {&pSidNameBuiltin, 8204},      {&pSidNameSystem, 8205},       {&pSidNameAnonymous, 8206},
    {&pSidNameAuthUsers, 6549},
};

struct SidRow {
    PSID *slot;
    const SID_IDENTIFIER_AUTHORITY *authority;
    uint8_t count;
    uint32_t sub[3];
};
const SidRow kSids[] = {
    {&SeNullSid, &SepNullSidAuthority, 1, {0}},
    {&SeWorldSid, &SepWorldSidAuthority, 1, {0}},
    {&SeLocalSid, &SepLocalSidAuthority, 1, {0}},
    {&SeCreatorOwnerSid, &SepCreatorSidAuthority, 1, {0}},
    {&SeCreatorGroupSid, &SepCreatorSidAuthority, 1, {1}},
    {&SeNtAuthoritySid, &SepNtAuthority, 0, {0}},
    {&SeDialupSid, &SepNtAuthority, 1, {1}},
    {&SeNetworkSid, &SepNtAuthority, 1, {2}},
    {&SeBatchSid, &SepNtAuthority, 1, {3}},
    {&SeInteractiveSid, &SepNtAuthority, 1, {4}},
    {&SeServiceSid, &SepNtAuthority, 1, {6}},
    {&SeAnonymousSid, &SepNtAuthority, 1, {7}},
    {&SeAuthUsersSid, &SepNtAuthority, 1, {11}},
    {&SeLocalSystemSid, &SepNtAuthority, 1, {18}},
    {&SeAliasAdminsSid, &SepNtAuthority, 2, {32, 544}},
    {&SeAliasUsersSid, &SepNtAuthority, 2, {32, 545}},
    {&SeAliasGuestsSid, &SepNtAuthority, 2, {32, 546}},
    {&SeAliasPowerUsersSid, &SepNtAuthority, 2, {32, 547}},
    {&SeAliasAccountOpsSid, &SepNtAuthority, 2, {32, 548}},
    {&SeAliasSystemOpsSid, &SepNtAuthority, 2, {32, 549}},
    {&SeAliasPrintOpsSid, &SepNtAuthority, 2, {32, 550}},
    {&SeAliasBackupOpsSid, &SepNtAuthority, 2, {32, 551}},
    {&SeLogonSid, &SepNtAuthority, 3, {5, 0, 0}},
};

bool make_sid(const SidRow &row) {
    if (*row.slot)
        return true;
    uint8_t *s = (uint8_t *)lmmalloc(RtlLengthRequiredSid(row.count));
    if (!s)
        return false;
    RtlInitializeSid(s, row.authority, row.count);
    for (uint8_t i = 0; i < row.count; i++)
        st32(s + 8 + 4 * i, row.sub[i]);
    *row.slot = s;
    return true;
}

bool make_default_dacl() {
    if (SeSystemDefaultDacl)
        return true;
    uint32_t size = 8 + 2 * 8 + sid_length(SeLocalSystemSid) + sid_length(SeAliasAdminsSid);
    PACL acl = (PACL)lmmalloc(size);
    if (!acl)
        return false;
    if (RtlCreateAcl(acl, size, ACL_REVISION) != STATUS_SUCCESS ||
        RtlAddAccessAllowedAceWithFlags(acl, ACL_REVISION, GENERIC_ALL, SeLocalSystemSid,
                                        OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE) !=
            STATUS_SUCCESS ||
        RtlAddAccessAllowedAceWithFlags(acl, ACL_REVISION, GENERIC_ALL, SeAliasAdminsSid,
                                        OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE) !=
            STATUS_SUCCESS) {
        lmfree(acl);
        return false;
    }
    SeSystemDefaultDacl = acl;
    return true;
}

uint32_t uid_of(const char *name) {
    struct passwd *pw = lmgetpwnam(name);
    return pw ? (uint32_t)pw->pw_uid : 0;
}

} // namespace

namespace sec {

bool scnts_attached() {
    return shared_memory_attached && Scnts != nullptr;
}

uint32_t scnts_word(uint32_t offset, uint32_t fallback) {
    if (!scnts_attached())
        return fallback;
    return __atomic_load_n((uint32_t *)(Scnts + offset), __ATOMIC_ACQUIRE);
}

} // namespace sec

extern "C" {

void SepLoadSidNames(void) {
    for (const NameSlot &n : kNames)
        if (!*n.slot)
            *n.slot = GetLsaMessageString(n.id);
}

BOOLEAN SepVariableInitialization(void) {
    if (initialised)
        return 1;
    SepLoadSidNames();
    for (const SidRow &row : kSids)
        if (!make_sid(row))
            return 0;
    if (!make_default_dacl())
        return 0;
    RtlInitMbsCharString(&SeSubsystemName, "Security");
    RtlInitMbsCharString(&SeKernelName, "Kernel");
    RtlInitMbsCharString(&SeFileSubsystemName, "File");
    RtlInitMbsCharString(&SePrintSubsystemName, "Spooler");
    // The system token maps its groups to these uids.
    SeLmworldUid = uid_of("lmworld");
    SeOzkadminUid = uid_of("ozkadmin");
    if (!SeSystemToken) {
        SeSystemToken = SeMakeSystemToken();
        if (!SeSystemToken)
            return 0;
        uint16_t owner_word = SeSystemSubject.OwnerWord;
        SeSetupSubjectContext(SeSystemToken, &SeSystemSubject);
        SeSystemSubject.OwnerWord = owner_word;
        SeSystemSubject.SequenceNumber = 0x1111;
        SeSystemSubject.ProcessId = 0x2222;
        SeSystemSubject.Reserved[0] = 0x5555;
        SeSystemSubject.Reserved[1] = 0x6666;
        SeSystemSubject.Reserved[2] = 0x3333;
        SeSystemSubject.Reserved[3] = 0x4444;
        SeSystemSubject.Level = 2;
    }
    if (!SeAnonymousSubject.Token) {
        SECURITY_TOKEN *anonymous = SeMakeAnonymousToken();
        if (!anonymous)
            return 0;
        SeSetupSubjectContext(anonymous, &SeAnonymousSubject);
    }
    initialised = true;
    return 1;
}

int LuidPrivilegeToIndex(LUID luid) {
    for (int i = 0; i < SE_PRIVILEGE_COUNT; i++)
        if (SePrivileges[i].Luid.LowPart == luid.LowPart &&
            SePrivileges[i].Luid.HighPart == luid.HighPart)
            return i;
    return -1;
}

int LmPrivilegeToIndex(uint32_t lm) {
    for (int i = 0; i < SE_PRIVILEGE_COUNT; i++)
        if (SePrivileges[i].LmPrivilege == lm)
            return i;
    return -1;
}

const char *LuidPrivilegeToNameString(LUID luid) {
    int i = LuidPrivilegeToIndex(luid);
    return i < 0 ? "UnknownPrivilege" : SePrivileges[i].Name;
}

const char *LmPrivilegeToNameString(uint32_t lm) {
    int i = LmPrivilegeToIndex(lm);
    return i < 0 ? "UnknownPrivilege" : SePrivileges[i].Name;
}

} // extern "C"
