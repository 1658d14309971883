// The user levels over the SAM all-information record: one record of a level packed into a
// result buffer, the table-driven set with its checks, the privilege and operator flags from the
// Builtin aliases, the cannot-change-password right held in the user's DACL, and the password.
#include <stddef.h>
#include <string.h>
#include <time.h>

#include "codeset/qvulang.h"
#include "core/alloc.h"
#include "core/crypto.h"
#include "core/ntsd.h"
#include "core/ntstatus.h"
#include "netstub/netapi32.h"
#include "netstub/sam.h"
#include "netstub/userlevels.h"
#include "secstore/security.h"
#include "samnames.h"

namespace {

using netapi32::Counted;
using netapi32::GoodString;

constexpr uint32_t kNoSuchUser = 2221, kInternal = 2140, kInvalidLevel = 124, kBadParameter = 87,
                   kAccessDenied = 5, kBadPassword = 2203, kNoMemory = 8;
constexpr uint32_t kClassControl = 16, kClassAll = 21, kClassSetPassword = 15, kClassInternal1 = 18;
constexpr uint32_t kDaclInformation = 4;
constexpr uint32_t kChangePassword = 0x40; // the user right, and the flag it is missing as
constexpr uint32_t kWhichControl = 0x100000;
constexpr uint32_t kParmUnknown = 0xFFFFFFFF;
constexpr uint16_t kUseUser = 1;
constexpr char kLogonServer[] = "\\\\*";

// The LAN Manager fields of the user levels.
enum Field : uint8_t {
    fName,
    fPassword,
    fPasswordAge,
    fPriv,
    fHomeDir,
    fComment,
    fFlags,
    fScript,
    fAuthFlags,
    fFullName,
    fUsrComment,
    fParms,
    fWorkstations,
    fLastLogon,
    fLastLogoff,
    fAcctExpires,
    fMaxStorage,
    fUnits,
    fHours,
    fBadPw,
    fNumLogons,
    fLogonServer,
    fCountry,
    fCodePage,
    fUserId,
    fPrimaryGroup,
    fProfile,
    fDrive,
    fPwExpired,
    fHash,
    fNameAsFull,
};

bool IsText(Field f) {
    switch (f) {
    case fName:
    case fPassword:
    case fHomeDir:
    case fComment:
    case fScript:
    case fFullName:
    case fUsrComment:
    case fParms:
    case fWorkstations:
    case fLogonServer:
    case fProfile:
    case fDrive:
    case fNameAsFull:
        return true;
    default:
        return false;
    }
}

struct Slot {
    Field field;
    uint16_t offset;
};
#define SLOT(type, member, field)                                                                  \
    { field, static_cast<uint16_t>(offsetof(type, member)) }

struct Layout {
    uint32_t level;
    uint32_t size;
    const Slot *slots;
    size_t count;
};

// The records a get returns, field by field.
constexpr Slot kGet0[] = {SLOT(USER_INFO_0, usri0_name, fName)};
#define LEVEL1_SLOTS(T, p)                                                                         \
    SLOT(T, p##_name, fName), SLOT(T, p##_password, fPassword),                                    \
        SLOT(T, p##_password_age, fPasswordAge), SLOT(T, p##_priv, fPriv),                         \
        SLOT(T, p##_home_dir, fHomeDir), SLOT(T, p##_comment, fComment),                           \
        SLOT(T, p##_flags, fFlags), SLOT(T, p##_script_path, fScript)
#define LEVEL2_SLOTS(T, p)                                                                         \
    LEVEL1_SLOTS(T, p), SLOT(T, p##_auth_flags, fAuthFlags), SLOT(T, p##_full_name, fFullName),    \
        SLOT(T, p##_usr_comment, fUsrComment), SLOT(T, p##_parms, fParms),                         \
        SLOT(T, p##_workstations, fWorkstations), SLOT(T, p##_last_logon, fLastLogon),             \
        SLOT(T, p##_last_logoff, fLastLogoff), SLOT(T, p##_acct_expires, fAcctExpires),            \
        SLOT(T, p##_max_storage, fMaxStorage), SLOT(T, p##_units_per_week, fUnits),                \
        SLOT(T, p##_logon_hours, fHours), SLOT(T, p##_bad_pw_count, fBadPw),                       \
        SLOT(T, p##_num_logons, fNumLogons), SLOT(T, p##_logon_server, fLogonServer),              \
        SLOT(T, p##_country_code, fCountry), SLOT(T, p##_code_page, fCodePage)
constexpr Slot kGet1[] = {LEVEL1_SLOTS(USER_INFO_1, usri1)};
constexpr Slot kGet2[] = {LEVEL2_SLOTS(USER_INFO_2, usri2)};
constexpr Slot kGet3[] = {LEVEL2_SLOTS(USER_INFO_3, usri3),
                          SLOT(USER_INFO_3, usri3_user_id, fUserId),
                          SLOT(USER_INFO_3, usri3_primary_group_id, fPrimaryGroup),
                          SLOT(USER_INFO_3, usri3_profile, fProfile),
                          SLOT(USER_INFO_3, usri3_home_dir_drive, fDrive),
                          SLOT(USER_INFO_3, usri3_password_expired, fPwExpired)};
constexpr Slot kGet10[] = {SLOT(USER_INFO_10, usri10_name, fName),
                           SLOT(USER_INFO_10, usri10_comment, fComment),
                           SLOT(USER_INFO_10, usri10_usr_comment, fUsrComment),
                           SLOT(USER_INFO_10, usri10_full_name, fFullName)};
constexpr Slot kGet11[] = {SLOT(USER_INFO_11, usri11_name, fName),
                           SLOT(USER_INFO_11, usri11_comment, fComment),
                           SLOT(USER_INFO_11, usri11_usr_comment, fUsrComment),
                           SLOT(USER_INFO_11, usri11_full_name, fFullName),
                           SLOT(USER_INFO_11, usri11_priv, fPriv),
                           SLOT(USER_INFO_11, usri11_auth_flags, fAuthFlags),
                           SLOT(USER_INFO_11, usri11_password_age, fPasswordAge),
                           SLOT(USER_INFO_11, usri11_home_dir, fHomeDir),
                           SLOT(USER_INFO_11, usri11_parms, fParms),
                           SLOT(USER_INFO_11, usri11_last_logon, fLastLogon),
                           SLOT(USER_INFO_11, usri11_last_logoff, fLastLogoff),
                           SLOT(USER_INFO_11, usri11_bad_pw_count, fBadPw),
                           SLOT(USER_INFO_11, usri11_num_logons, fNumLogons),
                           SLOT(USER_INFO_11, usri11_logon_server, fLogonServer),
                           SLOT(USER_INFO_11, usri11_country_code, fCountry),
                           SLOT(USER_INFO_11, usri11_workstations, fWorkstations),
                           SLOT(USER_INFO_11, usri11_max_storage, fMaxStorage),
                           SLOT(USER_INFO_11, usri11_units_per_week, fUnits),
                           SLOT(USER_INFO_11, usri11_logon_hours, fHours),
                           SLOT(USER_INFO_11, usri11_code_page, fCodePage)};
constexpr Slot kGet20[] = {
    SLOT(USER_INFO_20, usri20_name, fName), SLOT(USER_INFO_20, usri20_full_name, fFullName),
    SLOT(USER_INFO_20, usri20_comment, fComment), SLOT(USER_INFO_20, usri20_flags, fFlags),
    SLOT(USER_INFO_20, usri20_user_id, fUserId)};

#define LAYOUT(level, type, slots)                                                                 \
    { level, sizeof(type), slots, sizeof slots / sizeof slots[0] }
constexpr Layout kGetLayouts[] = {
    LAYOUT(0, USER_INFO_0, kGet0),    LAYOUT(1, USER_INFO_1, kGet1),
    LAYOUT(2, USER_INFO_2, kGet2),    LAYOUT(3, USER_INFO_3, kGet3),
    LAYOUT(10, USER_INFO_10, kGet10), LAYOUT(11, USER_INFO_11, kGet11),
    LAYOUT(20, USER_INFO_20, kGet20),
};

// The records a set or an add takes: the fields each level writes.
constexpr Slot kSet0[] = {SLOT(USER_INFO_0, usri0_name, fName)};
constexpr Slot kSet1[] = {
    SLOT(USER_INFO_1, usri1_password, fPassword), SLOT(USER_INFO_1, usri1_priv, fPriv),
    SLOT(USER_INFO_1, usri1_home_dir, fHomeDir),  SLOT(USER_INFO_1, usri1_comment, fComment),
    SLOT(USER_INFO_1, usri1_flags, fFlags),       SLOT(USER_INFO_1, usri1_script_path, fScript),
    SLOT(USER_INFO_1, usri1_name, fNameAsFull)};
#define SET2_SLOTS(T, p)                                                                           \
    SLOT(T, p##_priv, fPriv), SLOT(T, p##_home_dir, fHomeDir), SLOT(T, p##_comment, fComment),     \
        SLOT(T, p##_flags, fFlags), SLOT(T, p##_script_path, fScript),                             \
        SLOT(T, p##_auth_flags, fAuthFlags), SLOT(T, p##_full_name, fFullName),                    \
        SLOT(T, p##_usr_comment, fUsrComment), SLOT(T, p##_parms, fParms),                         \
        SLOT(T, p##_workstations, fWorkstations), SLOT(T, p##_acct_expires, fAcctExpires),         \
        SLOT(T, p##_units_per_week, fUnits), SLOT(T, p##_logon_hours, fHours),                     \
        SLOT(T, p##_country_code, fCountry), SLOT(T, p##_code_page, fCodePage)
constexpr Slot kSet2[] = {SLOT(USER_INFO_2, usri2_password, fPassword),
                          SET2_SLOTS(USER_INFO_2, usri2)};
constexpr Slot kSet22[] = {SLOT(USER_INFO_22, usri22_password, fHash),
                           SET2_SLOTS(USER_INFO_22, usri22)};
constexpr Slot kSet3[] = {SLOT(USER_INFO_3, usri3_name, fName),
                          SLOT(USER_INFO_3, usri3_password, fPassword),
                          SLOT(USER_INFO_3, usri3_home_dir, fHomeDir),
                          SLOT(USER_INFO_3, usri3_comment, fComment),
                          SLOT(USER_INFO_3, usri3_flags, fFlags),
                          SLOT(USER_INFO_3, usri3_script_path, fScript),
                          SLOT(USER_INFO_3, usri3_full_name, fFullName),
                          SLOT(USER_INFO_3, usri3_usr_comment, fUsrComment),
                          SLOT(USER_INFO_3, usri3_parms, fParms),
                          SLOT(USER_INFO_3, usri3_workstations, fWorkstations),
                          SLOT(USER_INFO_3, usri3_acct_expires, fAcctExpires),
                          SLOT(USER_INFO_3, usri3_units_per_week, fUnits),
                          SLOT(USER_INFO_3, usri3_logon_hours, fHours),
                          SLOT(USER_INFO_3, usri3_country_code, fCountry),
                          SLOT(USER_INFO_3, usri3_code_page, fCodePage),
                          SLOT(USER_INFO_3, usri3_primary_group_id, fPrimaryGroup),
                          SLOT(USER_INFO_3, usri3_profile, fProfile),
                          SLOT(USER_INFO_3, usri3_home_dir_drive, fDrive),
                          SLOT(USER_INFO_3, usri3_password_expired, fPwExpired)};
constexpr Slot kSet21[] = {SLOT(USER_INFO_21, usri21_password, fHash)};
constexpr Slot kSet1003[] = {SLOT(USER_INFO_1003, usri1003_password, fPassword)};
constexpr Slot kSet1005[] = {SLOT(USER_INFO_1005, usri1005_priv, fPriv)};
constexpr Slot kSet1006[] = {SLOT(USER_INFO_1006, usri1006_home_dir, fHomeDir)};
constexpr Slot kSet1007[] = {SLOT(USER_INFO_1007, usri1007_comment, fComment)};
constexpr Slot kSet1008[] = {SLOT(USER_INFO_1008, usri1008_flags, fFlags)};
constexpr Slot kSet1009[] = {SLOT(USER_INFO_1009, usri1009_script_path, fScript)};
constexpr Slot kSet1010[] = {SLOT(USER_INFO_1010, usri1010_auth_flags, fAuthFlags)};
constexpr Slot kSet1011[] = {SLOT(USER_INFO_1011, usri1011_full_name, fFullName)};
constexpr Slot kSet1012[] = {SLOT(USER_INFO_1012, usri1012_usr_comment, fUsrComment)};
constexpr Slot kSet1013[] = {SLOT(USER_INFO_1013, usri1013_parms, fParms)};
constexpr Slot kSet1014[] = {SLOT(USER_INFO_1014, usri1014_workstations, fWorkstations)};
constexpr Slot kSet1017[] = {SLOT(USER_INFO_1017, usri1017_acct_expires, fAcctExpires)};
constexpr Slot kSet1018[] = {SLOT(USER_INFO_1018, usri1018_max_storage, fMaxStorage)};
constexpr Slot kSet1020[] = {SLOT(USER_INFO_1020, usri1020_units_per_week, fUnits),
                             SLOT(USER_INFO_1020, usri1020_logon_hours, fHours)};
constexpr Slot kSet1024[] = {SLOT(USER_INFO_1024, usri1024_country_code, fCountry)};
constexpr Slot kSet1025[] = {SLOT(USER_INFO_1025, usri1025_code_page, fCodePage)};
constexpr Slot kSet1051[] = {SLOT(USER_INFO_1051, usri1051_primary_group_id, fPrimaryGroup)};
constexpr Slot kSet1052[] = {SLOT(USER_INFO_1052, usri1052_profile, fProfile)};
constexpr Slot kSet1053[] = {SLOT(USER_INFO_1053, usri1053_home_dir_drive, fDrive)};
constexpr Layout kSetLayouts[] = {
    LAYOUT(0, USER_INFO_0, kSet0),          LAYOUT(1, USER_INFO_1, kSet1),
    LAYOUT(2, USER_INFO_2, kSet2),          LAYOUT(3, USER_INFO_3, kSet3),
    LAYOUT(21, USER_INFO_21, kSet21),       LAYOUT(22, USER_INFO_22, kSet22),
    LAYOUT(1003, USER_INFO_1003, kSet1003), LAYOUT(1005, USER_INFO_1005, kSet1005),
    LAYOUT(1006, USER_INFO_1006, kSet1006), LAYOUT(1007, USER_INFO_1007, kSet1007),
    LAYOUT(1008, USER_INFO_1008, kSet1008), LAYOUT(1009, USER_INFO_1009, kSet1009),
    LAYOUT(1010, USER_INFO_1010, kSet1010), LAYOUT(1011, USER_INFO_1011, kSet1011),
    LAYOUT(1012, USER_INFO_1012, kSet1012), LAYOUT(1013, USER_INFO_1013, kSet1013),
    LAYOUT(1014, USER_INFO_1014, kSet1014), LAYOUT(1017, USER_INFO_1017, kSet1017),
    LAYOUT(1018, USER_INFO_1018, kSet1018), LAYOUT(1020, USER_INFO_1020, kSet1020),
    LAYOUT(1024, USER_INFO_1024, kSet1024), LAYOUT(1025, USER_INFO_1025, kSet1025),
    LAYOUT(1051, USER_INFO_1051, kSet1051), LAYOUT(1052, USER_INFO_1052, kSet1052),
    LAYOUT(1053, USER_INFO_1053, kSet1053),
};

const Layout *FindLayout(const Layout *table, size_t n, uint32_t level) {
    for (size_t i = 0; i < n; i++)
        if (table[i].level == level)
            return &table[i];
    return nullptr;
}

const Layout *GetLayout(uint32_t level) {
    return FindLayout(kGetLayouts, sizeof kGetLayouts / sizeof kGetLayouts[0], level);
}

// Access on the user object and the fields to ask SAM for, per get level.
struct GetQuery {
    uint32_t level, access, which;
};
constexpr GetQuery kGetQueries[] = {
    {1, 0x20119, 0x140151}, {2, 0x2011B, 0xFCFD73}, {3, 0x2011B, 0xFEFFFF},
    {10, 0x1, 0x33},        {11, 0x11B, 0xE4FC73},  {20, 0x20011, 0x100013},
};

// The set table in the order of processing.
enum Kind : uint8_t {
    kText,
    kPasswordText,
    kHashKind,
    kPrivKind,
    kFlagsKind,
    kOperatorKind,
    kAddOnlyText,
    k16,
    k32,
    kExpiry,
    kStorage,
    kUnitsKind,
    kHoursKind,
    kBoolean,
};
struct Row {
    Field field;
    Kind kind;
    uint32_t which, error, access;
};
constexpr Row kSetTable[] = {
    {fName, kText, 0x1, 1, 0x20},
    {fPassword, kPasswordText, 0x1000000, 3, 0x80},
    {fHash, kHashKind, 0x22000000, 3, 0x80},
    {fPriv, kPrivKind, 0, 5, 0x100},
    {fHomeDir, kText, 0x40, 6, 0x20},
    {fComment, kText, 0x10, 7, 0x20},
    {fFlags, kFlagsKind, kWhichControl, 8, 0x60030},
    {fScript, kText, 0x100, 9, 0x20},
    {fAuthFlags, kOperatorKind, 0, 10, 0x100},
    {fNameAsFull, kAddOnlyText, 0x2, 11, 0x20},
    {fFullName, kText, 0x2, 11, 0x20},
    {fUsrComment, kText, 0x20, 12, 0x4},
    {fParms, kText, 0x200000, 13, 0x20},
    {fWorkstations, kText, 0x400, 14, 0x20},
    {fAcctExpires, kExpiry, 0x80000, 17, 0x20},
    {fMaxStorage, kStorage, 0, 18, 0x1},
    {fUnits, kUnitsKind, 0, 19, 0x20},
    {fHours, kHoursKind, 0x2000, 20, 0x20},
    {fCountry, k16, 0x400000, 24, 0x4},
    {fCodePage, k16, 0x800000, 25, 0x4},
    {fPrimaryGroup, k32, 0x8, 51, 0x60120},
    {fProfile, kText, 0x200, 52, 0x20},
    {fDrive, kText, 0x80, 53, 0x20},
    {fPwExpired, kBoolean, 0x8000000, kParmUnknown, 0x80},
};

uint32_t Now() {
    return static_cast<uint32_t>(time(nullptr));
}

// Seconds since t; 0 for no time or one in the future.
uint32_t NetpGetElapsedSeconds(uint32_t t) {
    uint32_t now = Now();
    return t != 0 && t <= now ? now - t : 0;
}

void UserpFreeUserAll(VOR_SAMPR_USER_INFO_BUFFER *b) {
    if (b)
        SamIFree_VOR_SAMPR_USER_INFO_BUFFER(b, kClassAll);
}

// The text a get packs for a field, from the SAM record.
const MBSCHAR_STRING *SamText(const VOR_SAMPR_USER_ALL_INFORMATION &u, Field f) {
    switch (f) {
    case fName:
        return &u.UserName;
    case fHomeDir:
        return &u.HomeDirectory;
    case fComment:
        return &u.AdminComment;
    case fScript:
        return &u.ScriptPath;
    case fFullName:
        return &u.FullName;
    case fUsrComment:
        return &u.UserComment;
    case fParms:
        return &u.Parameters;
    case fWorkstations:
        return &u.WorkStations;
    case fProfile:
        return &u.ProfilePath;
    case fDrive:
        return &u.HomeDirectoryDrive;
    default:
        return nullptr;
    }
}

MBSCHAR_STRING *SamTextField(VOR_SAMPR_USER_ALL_INFORMATION &u, Field f) {
    return const_cast<MBSCHAR_STRING *>(SamText(u, f == fNameAsFull ? fFullName : f));
}

// The user's SID: the domain's with the relative id appended.
PSID UserSid(PSID domain_sid, uint32_t rid) {
    PSID sid = nullptr;
    if (!domain_sid || RtlBuildExtendedSid(&sid, domain_sid, rid) != 0)
        return nullptr;
    return sid;
}

uint32_t ReadU32(const void *record, uint16_t offset) {
    uint32_t v;
    memcpy(&v, static_cast<const uint8_t *>(record) + offset, sizeof v);
    return v;
}

template <typename T> T ReadPtr(const void *record, uint16_t offset) {
    T v;
    memcpy(&v, static_cast<const uint8_t *>(record) + offset, sizeof v);
    return v;
}

} // namespace

extern "C" {

uint32_t UserpSizeOfLogonHours(uint32_t units_per_week) {
    return (units_per_week + 7) / 8;
}

void NetpAliasMemberToPriv(uint32_t count, const uint32_t *aliases, uint32_t *priv,
                           uint32_t *auth_flags) {
    bool admin = false, user = false;
    *auth_flags = 0;
    for (uint32_t i = 0; aliases && i < count; i++) {
        switch (aliases[i]) {
        case 544:
            admin = true;
            break;
        case 545:
            user = true;
            break;
        case 548:
            *auth_flags |= 0x8;
            break;
        case 549:
            *auth_flags |= 0x4;
            break;
        case 550:
            *auth_flags |= 0x1;
            break;
        default:
            break;
        }
    }
    *priv = admin ? 2 : user ? 1 : 0;
}

uint32_t UserpGetUserPriv(SAMPR_HANDLE builtin, SAMPR_HANDLE user, uint32_t rid, PSID domain_sid,
                          uint32_t *priv, uint32_t *auth_flags) {
    *priv = 0;
    *auth_flags = 0;
    SAMPR_GROUP_MEMBERSHIP *groups = nullptr;
    uint32_t count = 0;
    NTSTATUS status = C_SamGetGroupsForUser(user, &groups, &count);
    if (NT_ERROR(status))
        return NtStatusToApiStatus(status);
    if (count && !groups)
        return kInternal;
    // The user's SID and its groups'.
    uint32_t n = count + 1;
    auto *sids = static_cast<PSID *>(lmcalloc(n, sizeof(PSID)));
    uint32_t result = sids ? 0 : kNoMemory;
    for (uint32_t i = 0; result == 0 && i < n; i++) {
        sids[i] = UserSid(domain_sid, i == 0 ? rid : groups[i - 1].RelativeId);
        if (!sids[i])
            result = kInternal;
    }
    C_SamFreeMemory(groups);
    if (result == 0) {
        uint32_t found = 0, *aliases = nullptr;
        status = C_SamGetAliasMembership(builtin, n, sids, &found, &aliases);
        if (NT_ERROR(status))
            result = NtStatusToApiStatus(status);
        else if (found && !aliases)
            result = kInternal;
        else
            NetpAliasMemberToPriv(found, aliases, priv, auth_flags);
        C_SamFreeMemory(aliases);
    }
    for (uint32_t i = 0; sids && i < n; i++)
        lmfree(sids[i]);
    lmfree(sids);
    return result;
}

uint32_t UserpGetDacl(SAMPR_HANDLE user, PACL *dacl, uint32_t *length) {
    *dacl = nullptr;
    if (length)
        *length = 0;
    void *sd = nullptr;
    NTSTATUS status = C_SamQuerySecurityObject(user, kDaclInformation, &sd);
    if (NT_ERROR(status))
        return NtStatusToApiStatus(status);
    BOOLEAN present = 0, defaulted = 0;
    PACL acl = nullptr;
    uint32_t result = 0;
    if (!sd || RtlGetDaclSecurityDescriptor(sd, &present, &acl, &defaulted) != 0)
        result = kInternal;
    else if (present && acl) {
        *dacl = static_cast<PACL>(lmmalloc(acl->AclSize));
        if (!*dacl)
            result = kNoMemory;
        else {
            memcpy(*dacl, acl, acl->AclSize);
            if (length)
                *length = acl->AclSize;
        }
    }
    C_SamFreeMemory(sd);
    return result;
}

uint32_t UserpSetDacl(SAMPR_HANDLE user, PACL dacl) {
    SECURITY_DESCRIPTOR sd;
    if (RtlCreateSecurityDescriptor(&sd, 1) != 0 || RtlSetDaclSecurityDescriptor(&sd, 1, dacl, 0))
        return kInternal;
    NTSTATUS status = C_SamSetSecurityObject(user, kDaclInformation, &sd);
    return status == 0 ? 0 : NtStatusToApiStatus(status);
}

uint32_t UserpOpenUser(SAMPR_HANDLE domain, uint32_t access, const char *name, SAMPR_HANDLE *user,
                       uint32_t *rid) {
    return netapi32::OpenByName(domain, access, name, kUseUser, kNoSuchUser, C_SamOpenUser, user,
                                rid);
}

void UserpRelocationRoutine(uint32_t level, BUFFER_DESCRIPTOR *d, ptrdiff_t offset) {
    const Layout *layout = GetLayout(level);
    if (!layout)
        return;
    for (uint8_t *r = d->Buffer; r + layout->size <= d->FixedDataEnd; r += layout->size)
        for (size_t i = 0; i < layout->count; i++) {
            const Slot &s = layout->slots[i];
            if (!IsText(s.field) && s.field != fHours)
                continue;
            uint8_t *p = ReadPtr<uint8_t *>(r, s.offset);
            if (p) {
                p += offset;
                memcpy(r + s.offset, &p, sizeof p);
            }
        }
}

uint32_t UserpGetInfo(SAMPR_HANDLE domain, PSID domain_sid, SAMPR_HANDLE builtin,
                      uint32_t name_length, const char *name, uint32_t rid, uint32_t level,
                      uint32_t pref_max, BUFFER_DESCRIPTOR *d, int is_get, uint32_t filter) {
    const Layout *layout = GetLayout(level);
    if (!layout)
        return kInvalidLevel;
    VOR_SAMPR_USER_INFO_BUFFER *info = nullptr;
    SAMPR_HANDLE user = nullptr;
    PACL dacl = nullptr;
    uint32_t priv = 0, auth = 0;
    uint32_t result = 0;
    if (level != 0) {
        const GetQuery *q = nullptr;
        for (const GetQuery &g : kGetQueries)
            if (g.level == level)
                q = &g;
        uint32_t access = q->access | (filter ? 0x10u : 0u);
        uint32_t which = q->which | (filter ? kWhichControl : 0u);
        NTSTATUS status = C_SamOpenUser(domain, access, rid, &user);
        if (status != 0) {
            user = nullptr;
            result = NtStatusToApiStatus(status);
        }
        if (result == 0) {
            status = C_SamQueryInformationUser(user, kClassAll, &info);
            if (NT_ERROR(status))
                result = NtStatusToApiStatus(status);
            else if (!info)
                result = kInternal;
            else if ((info->All.WhichFields & which) != which)
                result = kAccessDenied;
        }
        if (result == 0) {
            const VOR_SAMPR_USER_ALL_INFORMATION &u = info->All;
            for (Field f : {fName, fHomeDir, fComment, fScript, fFullName, fUsrComment, fParms,
                            fWorkstations, fProfile, fDrive})
                if (!GoodString(*SamText(u, f)))
                    result = kInternal;
            if (u.LogonHours.UnitsPerWeek && !u.LogonHours.LogonHours)
                result = kInternal;
        }
        if (result == 0 && filter && !(info->All.UserAccountControl & filter)) {
            UserpFreeUserAll(info);
            C_SamCloseHandle(user);
            return 0;
        }
        if (result == 0 && (level == 1 || level == 2 || level == 3 || level == 20))
            result = UserpGetDacl(user, &dacl, nullptr);
        if (result == 0 && (level == 1 || level == 2 || level == 3 || level == 11))
            result = UserpGetUserPriv(builtin, user, rid, domain_sid, &priv, &auth);
    }

    // The texts and numbers of the record.
    const VOR_SAMPR_USER_ALL_INFORMATION *u = info ? &info->All : nullptr;
    MBSCHAR_STRING name0{static_cast<uint16_t>(name_length), static_cast<uint16_t>(name_length),
                         const_cast<char *>(name)};
    MBSCHAR_STRING server{sizeof kLogonServer - 1, sizeof kLogonServer,
                          const_cast<char *>(kLogonServer)};
    auto text = [&](Field f) -> const MBSCHAR_STRING * {
        if (f == fName && !u)
            return &name0;
        if (f == fLogonServer)
            return &server;
        return u ? SamText(*u, f) : nullptr;
    };
    uint32_t hours_bytes = u ? UserpSizeOfLogonHours(u->LogonHours.UnitsPerWeek) : 0;
    uint64_t need = layout->size + 4;
    for (size_t i = 0; result == 0 && i < layout->count; i++) {
        Field f = layout->slots[i].field;
        if (f == fHours)
            need += hours_bytes;
        else if (IsText(f) && f != fPassword && text(f))
            need += text(f)->Length + 1u;
    }
    if (result == 0 && need > 0xFFFFFFFFu)
        result = kInternal;
    if (result == 0)
        result = NetpAllocateEnumBuffer(d, is_get, pref_max, static_cast<uint32_t>(need),
                                        UserpRelocationRoutine, level);
    if (result == 0) {
        uint8_t *record = d->FixedDataEnd;
        d->FixedDataEnd += layout->size;
        for (size_t i = 0; result == 0 && i < layout->count; i++) {
            const Slot &s = layout->slots[i];
            uint32_t v = 0;
            if (s.field == fPassword)
                continue;
            if (IsText(s.field)) {
                const MBSCHAR_STRING *t = text(s.field);
                char *out = nullptr;
                if (!NetpCopyStringToBuffer(t->Buffer, t->Length, d->FixedDataEnd,
                                            &d->EndOfVariableData, &out))
                    result = kInternal;
                memcpy(record + s.offset, &out, sizeof out);
                continue;
            }
            if (s.field == fHours) {
                uint8_t *out = nullptr;
                if (hours_bytes &&
                    !NetpCopyDataToBuffer(u->LogonHours.LogonHours, hours_bytes, d->FixedDataEnd,
                                          &d->EndOfVariableData, &out, 1))
                    result = kInternal;
                memcpy(record + s.offset, &out, sizeof out);
                continue;
            }
            switch (s.field) {
            case fPasswordAge:
                v = NetpGetElapsedSeconds(u->PasswordLastSet.LowPart);
                break;
            case fPriv:
                v = priv;
                break;
            case fAuthFlags:
                v = auth;
                break;
            case fFlags:
                v = NetpAccountControlToFlags(u->UserAccountControl, dacl);
                break;
            case fLastLogon:
                v = u->LastLogon.LowPart;
                break;
            case fLastLogoff:
                v = u->LastLogoff.LowPart;
                break;
            case fAcctExpires:
                v = u->AccountExpires.LowPart == 0x7FFFFFFF ? 0 : u->AccountExpires.LowPart;
                break;
            case fMaxStorage:
                v = 0xFFFFFFFF;
                break;
            case fUnits:
                v = u->LogonHours.UnitsPerWeek;
                break;
            case fBadPw:
                v = u->BadPasswordCount;
                break;
            case fNumLogons:
                v = u->LogonCount;
                break;
            case fCountry:
                v = u->CountryCode;
                break;
            case fCodePage:
                v = u->CodePage;
                break;
            case fUserId:
                v = rid;
                break;
            case fPrimaryGroup:
                v = u->PrimaryGroupId;
                break;
            case fPwExpired:
                v = Now() >= u->PasswordMustChange.LowPart ? 1 : 0;
                break;
            default:
                break;
            }
            memcpy(record + s.offset, &v, sizeof v);
        }
    }
    UserpFreeUserAll(info);
    if (user)
        C_SamCloseHandle(user);
    lmfree(dacl);
    return result;
}

uint32_t UserpSetInfo(SAMPR_HANDLE domain, PSID domain_sid, SAMPR_HANDLE user_handle,
                      SAMPR_HANDLE builtin, uint32_t rid, const char *name, uint32_t level,
                      const void *buffer, uint32_t which_mask, uint32_t *parm_err) {
    if (parm_err)
        *parm_err = 0;
    const Layout *layout =
        FindLayout(kSetLayouts, sizeof kSetLayouts / sizeof kSetLayouts[0], level);
    auto refuse = [&](uint32_t index) {
        if (parm_err)
            *parm_err = index;
        return kBadParameter;
    };
    if (!layout)
        return refuse(kParmUnknown);
    if (!buffer)
        return kBadParameter;
    const bool adding = user_handle != nullptr;
    VOR_SAMPR_USER_INFO_BUFFER record;
    memset(&record, 0, sizeof record);
    VOR_SAMPR_USER_ALL_INFORMATION &u = record.All;
    uint32_t access = 0, units = 0;
    bool priv_given = false, auth_given = false, dacl_due = false, units_given = false;
    uint32_t priv = 0, auth = 0, flags = 0;
    uint8_t hours168[21];

    // Step 1: the table's rows of the level, checked and stored.
    for (const Row &row : kSetTable) {
        const Slot *slot = nullptr;
        for (size_t i = 0; i < layout->count; i++)
            if (layout->slots[i].field == row.field)
                slot = &layout->slots[i];
        if (!slot)
            continue;
        bool taken = true;
        switch (row.kind) {
        case kAddOnlyText:
            if (!adding) {
                taken = false;
                break;
            }
            [[fallthrough]];
        case kText: {
            const char *t = ReadPtr<const char *>(buffer, slot->offset);
            if (!t) {
                taken = false;
                break;
            }
            if (!Counted(t, SamTextField(u, row.field)))
                return refuse(row.error);
            break;
        }
        case kPasswordText:
            taken = ReadPtr<const char *>(buffer, slot->offset) != nullptr;
            break;
        case kHashKind: {
            // The 16 bytes of the hash, kept in the record's LM field.
            const uint8_t *h = static_cast<const uint8_t *>(buffer) + slot->offset;
            u.LmOwfPassword = {16, 16, reinterpret_cast<char *>(const_cast<uint8_t *>(h))};
            u.LmPasswordPresent = 1;
            u.NtPasswordPresent = 0;
            break;
        }
        case kPrivKind:
            priv = ReadU32(buffer, slot->offset);
            if (priv > 3)
                return refuse(row.error);
            priv_given = true;
            break;
        case kOperatorKind:
            auth = ReadU32(buffer, slot->offset);
            if (auth >= 128)
                return refuse(row.error);
            auth_given = true;
            break;
        case kFlagsKind: {
            flags = ReadU32(buffer, slot->offset);
            uint32_t types = flags & 0x3B00;
            if (!(flags & 0x1) || (flags & ~0x13B6Bu) || (types & (types - 1)))
                return refuse(row.error);
            dacl_due = !adding || (flags & kChangePassword);
            break;
        }
        case k16: {
            uint32_t v = ReadU32(buffer, slot->offset);
            if (v > 0xFFFF)
                return refuse(row.error);
            if (row.field == fCountry)
                u.CountryCode = static_cast<uint16_t>(v);
            else
                u.CodePage = static_cast<uint16_t>(v);
            break;
        }
        case k32:
            u.PrimaryGroupId = ReadU32(buffer, slot->offset);
            break;
        case kExpiry: {
            uint32_t v = ReadU32(buffer, slot->offset);
            u.AccountExpires.LowPart = v == 0xFFFFFFFF ? 0 : v;
            break;
        }
        case kStorage:
            if (ReadU32(buffer, slot->offset) != 0xFFFFFFFF)
                return refuse(row.error);
            break;
        case kUnitsKind:
            units = ReadU32(buffer, slot->offset);
            if (units > 0xFFFF)
                return refuse(row.error);
            units_given = true;
            break;
        case kHoursKind: {
            uint8_t *h = ReadPtr<uint8_t *>(buffer, slot->offset);
            if (!h) {
                taken = false;
                break;
            }
            if (!units_given)
                return refuse(row.error);
            if (adding && level == 2 && units != 168) {
                // An add at level 2 always means a week of hours; the caller's bitmap holds
                // only its own units, so the rest of the week is copied as closed.
                memset(hours168, 0, sizeof hours168);
                uint32_t have = UserpSizeOfLogonHours(units);
                memcpy(hours168, h, have < sizeof hours168 ? have : sizeof hours168);
                h = hours168;
                units = 168;
            }
            u.LogonHours = {static_cast<uint16_t>(units), h};
            break;
        }
        case kBoolean:
            u.PasswordExpired = ReadU32(buffer, slot->offset) ? 1 : 0;
            break;
        }
        if (taken) {
            u.WhichFields |= row.which;
            access |= row.access;
        }
    }

    // Step 4: the user by name, with the access the fields need.
    SAMPR_HANDLE user = user_handle;
    uint32_t result = 0;
    if (!user) {
        result = UserpOpenUser(domain, access, name, &user, &rid);
        if (result != 0)
            return result;
    }
    u.WhichFields &= which_mask;
    auto done = [&](uint32_t r) {
        if (!user_handle)
            C_SamCloseHandle(user);
        return r;
    };

    // Step 6: the account control from the flags, on the current value.
    if (u.WhichFields & kWhichControl) {
        VOR_SAMPR_USER_INFO_BUFFER *current = nullptr;
        NTSTATUS status = C_SamQueryInformationUser(user, kClassControl, &current);
        if (NT_ERROR(status))
            return done(NtStatusToApiStatus(status));
        if (!current)
            return done(kInternal);
        uint32_t old = current->Control;
        SamIFree_VOR_SAMPR_USER_INFO_BUFFER(current, kClassControl);
        uint32_t control = old & ~0x607u;
        static constexpr uint32_t kBits[][2] = {
            {0x2, 0x1}, {0x8, 0x2}, {0x20, 0x4}, {0x10000, 0x200}};
        for (const auto &b : kBits)
            if (flags & b[0])
                control |= b[1];
        static constexpr uint32_t kTypes[][2] = {
            {0x100, 0x8}, {0x200, 0x10}, {0x800, 0x40}, {0x1000, 0x80}, {0x2000, 0x100}};
        uint32_t type = 0;
        for (const auto &t : kTypes)
            if (flags & t[0])
                type = t[1];
        if (type) {
            uint32_t was = old & 0x1D8;
            if (!adding && type != was && ((was | type) & 0x1C0))
                return done(refuse(8));
            control = (control & ~0x1D8u) | type;
        } else if (!(control & 0x1D8)) {
            control |= 0x10;
        }
        u.UserAccountControl = control;
    }

    // Step 7: privilege and operator flags are only verified.
    if (priv_given || auth_given) {
        uint32_t cur_priv = 1, cur_auth = 0;
        if (!adding) {
            result = UserpGetUserPriv(builtin, user, rid, domain_sid, &cur_priv, &cur_auth);
            if (result != 0)
                return done(result);
        }
        if (auth_given && auth != cur_auth)
            return done(refuse(10));
        if (priv_given && priv != cur_priv)
            return done(refuse(5));
    }

    // Step 8: the change-password right of the world and of the user, in the DACL.
    PACL old_dacl = nullptr, new_dacl = nullptr;
    bool dacl_changed = false;
    if (dacl_due && SepVariableInitialization()) {
        uint32_t length = 0;
        result = UserpGetDacl(user, &old_dacl, &length);
        PSID sid = result == 0 ? UserSid(domain_sid, rid) : nullptr;
        if (result == 0 && !sid)
            result = kInternal;
        if (result == 0 && old_dacl) {
            new_dacl = static_cast<PACL>(lmmalloc(length));
            if (!new_dacl)
                result = kNoMemory;
            else
                memcpy(new_dacl, old_dacl, length);
        }
        for (uint32_t i = 0; result == 0 && new_dacl && i < new_dacl->AceCount; i++) {
            void *ace = nullptr;
            if (RtlGetAce(new_dacl, i, &ace) != 0 || !ace) {
                result = kInternal;
                break;
            }
            // Only grants carry the right; a denial is left as it is.
            auto *a = static_cast<ACCESS_ALLOWED_ACE *>(ace);
            if (a->Header.AceType != ACCESS_ALLOWED_ACE_TYPE ||
                (!RtlEqualSid(&a->SidStart, SeWorldSid) && !RtlEqualSid(&a->SidStart, sid)))
                continue;
            uint32_t mask =
                flags & kChangePassword ? a->Mask & ~kChangePassword : a->Mask | kChangePassword;
            if (mask != a->Mask) {
                a->Mask = mask;
                dacl_changed = true;
            }
        }
        lmfree(sid);
        if (result == 0 && dacl_changed)
            result = UserpSetDacl(user, new_dacl);
        if (result != 0) {
            lmfree(old_dacl);
            lmfree(new_dacl);
            return done(result);
        }
    }

    // Step 9: the record, and the DACL back as it was when that fails.
    if (u.WhichFields) {
        NTSTATUS status = C_SamSetInformationUser(user, kClassAll, &record);
        if (status != 0) {
            result = NtStatusToApiStatus(status);
            if (parm_err)
                *parm_err = kParmUnknown;
            if (dacl_changed)
                UserpSetDacl(user, old_dacl);
        }
    }
    lmfree(old_dacl);
    lmfree(new_dacl);
    return done(result);
}

uint32_t SetUnicodePassword(SAMPR_HANDLE, SAMPR_HANDLE user, uint32_t level, const void *buffer) {
    const char *password = nullptr;
    switch (level) {
    case 1:
        password = static_cast<const USER_INFO_1 *>(buffer)->usri1_password;
        break;
    case 2:
        password = static_cast<const USER_INFO_2 *>(buffer)->usri2_password;
        break;
    case 3:
        password = static_cast<const USER_INFO_3 *>(buffer)->usri3_password;
        break;
    case 1003:
        password = static_cast<const USER_INFO_1003 *>(buffer)->usri1003_password;
        break;
    default:
        return 0;
    }
    if (!password)
        return 0;
    size_t len = strlen(password);
    if (len > 0x7FFE)
        return kBadParameter;
    uint32_t size = static_cast<uint32_t>((len + 1) * 2);
    auto *wide = static_cast<uint16_t *>(lmmalloc(size));
    if (!wide)
        return NtStatusToApiStatus(0xC0000001);
    uint32_t bytes = 0;
    NTSTATUS status = MbsCharToUnicodeString(password, wide, size, &bytes);
    if (status != 0) {
        explicit_bzero(wide, size);
        lmfree(wide);
        return NtStatusToApiStatus(status);
    }
    UNICODE_STRING text{static_cast<uint16_t>(bytes), static_cast<uint16_t>(size), wide};
    VOR_SAMPR_USER_INFO_BUFFER record;
    memset(&record, 0, sizeof record);
    status = SystemFunction007(&text, record.Internal1.EncryptedNtOwfPassword);
    explicit_bzero(wide, size);
    lmfree(wide);
    if (status == 0) {
        record.Internal1.NtPasswordPresent = 1;
        status = C_SamSetInformationUser(user, kClassInternal1, &record);
    }
    explicit_bzero(&record, sizeof record);
    if (status == 0)
        return 0;
    // The server refuses the hash: the clear password.
    record.SetPassword.Password = {static_cast<uint16_t>(len), static_cast<uint16_t>(len + 1),
                                   const_cast<char *>(password)};
    status = C_SamSetInformationUser(user, kClassSetPassword, &record);
    explicit_bzero(&record, sizeof record);
    return status == 0 ? 0 : kBadPassword;
}

} // extern "C"
