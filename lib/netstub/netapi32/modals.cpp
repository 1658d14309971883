// The account policy calls over the account domain's information classes (password, logoff,
// role, replication, name and lockout), and the server roles of the LSA and the Builtin domain.
#include <stddef.h>
#include <string.h>

#include "core/alloc.h"
#include "core/ntstatus.h"
#include "ledger/sam.h"
#include "netstub/lsa.h"
#include "netstub/netapi32.h"
#include "netstub/sam.h"
#include "samnames.h"

namespace {

using netapi32::GoodString;

constexpr uint32_t kInternal = 2140, kInvalidLevel = 124, kBadParameter = 87;
constexpr uint32_t kClassPassword = 1, kClassLogoff = 3, kClassName = 5, kClassReplication = 6,
                   kClassRole = 7, kClassLockout = 12;
constexpr uint32_t kSamNever = 0x80000000, kNever = 0xFFFFFFFF;
constexpr uint32_t kPolicyServerRole = 6;

enum Field : uint8_t {
    fMinLength,
    fMaxAge,
    fMinAge,
    fLogoff,
    fHistory,
    fRole,
    fPrimary,
    fDomainName,
    fLockoutDuration,
    fLockoutWindow,
    fLockoutThreshold,
};
enum Kind : uint8_t { k16, kTime, kRoleKind, kText };

// The field table of a set, in the order of processing.
struct Row {
    Field field;
    Kind kind;
    uint32_t error, info_class;
};
constexpr Row kRows[] = {
    {fMinLength, k16, 1, kClassPassword},         {fMaxAge, kTime, 2, kClassPassword},
    {fMinAge, kTime, 3, kClassPassword},          {fLogoff, kTime, 4, kClassLogoff},
    {fHistory, k16, 5, kClassPassword},           {fRole, kRoleKind, 6, kClassRole},
    {fPrimary, kText, 7, kClassReplication},      {fDomainName, kText, 8, kClassName},
    {fLockoutDuration, kTime, 10, kClassLockout}, {fLockoutWindow, kTime, 11, kClassLockout},
    {fLockoutThreshold, k16, 12, kClassLockout},
};

// The classes in the order they are written, with the access each needs.
struct ClassInfo {
    uint32_t info_class, access;
};
constexpr ClassInfo kClasses[] = {
    {kClassPassword, 0x3},      {kClassLogoff, 0xC}, {kClassRole, 0x404},
    {kClassReplication, 0x404}, {kClassName, 0xC},   {kClassLockout, 0x3},
};
constexpr size_t kClassCount = sizeof kClasses / sizeof kClasses[0];

struct Slot {
    Field field;
    uint16_t offset;
};
#define SLOT(type, member, field)                                                                  \
    { field, static_cast<uint16_t>(offsetof(type, member)) }
struct Layout {
    uint32_t level;
    const Slot *slots;
    size_t count;
};
constexpr Slot kSet0[] = {SLOT(USER_MODALS_INFO_0, usrmod0_min_passwd_len, fMinLength),
                          SLOT(USER_MODALS_INFO_0, usrmod0_max_passwd_age, fMaxAge),
                          SLOT(USER_MODALS_INFO_0, usrmod0_min_passwd_age, fMinAge),
                          SLOT(USER_MODALS_INFO_0, usrmod0_force_logoff, fLogoff),
                          SLOT(USER_MODALS_INFO_0, usrmod0_password_hist_len, fHistory)};
constexpr Slot kSet1[] = {SLOT(USER_MODALS_INFO_1, usrmod1_role, fRole),
                          SLOT(USER_MODALS_INFO_1, usrmod1_primary, fPrimary)};
constexpr Slot kSet2[] = {SLOT(USER_MODALS_INFO_2, usrmod2_domain_name, fDomainName)};
constexpr Slot kSet3[] = {
    SLOT(USER_MODALS_INFO_3, usrmod3_lockout_duration, fLockoutDuration),
    SLOT(USER_MODALS_INFO_3, usrmod3_lockout_observation_window, fLockoutWindow),
    SLOT(USER_MODALS_INFO_3, usrmod3_lockout_threshold, fLockoutThreshold)};
constexpr Slot kSet1001[] = {{fMinLength, 0}};
constexpr Slot kSet1002[] = {{fMaxAge, 0}};
constexpr Slot kSet1003[] = {{fMinAge, 0}};
constexpr Slot kSet1004[] = {{fLogoff, 0}};
constexpr Slot kSet1005[] = {{fHistory, 0}};
constexpr Slot kSet1006[] = {{fRole, 0}};
constexpr Slot kSet1007[] = {{fPrimary, 0}};
#define LAYOUT(level, slots)                                                                       \
    { level, slots, sizeof slots / sizeof slots[0] }
constexpr Layout kLayouts[] = {
    LAYOUT(0, kSet0),       LAYOUT(1, kSet1),       LAYOUT(2, kSet2),       LAYOUT(3, kSet3),
    LAYOUT(1001, kSet1001), LAYOUT(1002, kSet1002), LAYOUT(1003, kSet1003), LAYOUT(1004, kSet1004),
    LAYOUT(1005, kSet1005), LAYOUT(1006, kSet1006), LAYOUT(1007, kSet1007),
};

// A SAM duration as seconds: never stays never.
uint32_t FromSamTime(uint32_t low) {
    return low == kSamNever ? kNever : 0u - low;
}

// Seconds as a SAM duration: a negative value (never included) is never.
uint32_t ToSamTime(uint32_t seconds) {
    return static_cast<int32_t>(seconds) < 0 ? kSamNever : 0u - seconds;
}

NTSTATUS Query(SAMPR_HANDLE domain, uint32_t info_class, VOR_SAMPR_DOMAIN_INFO_BUFFER **b) {
    *b = nullptr;
    NTSTATUS status = C_SamQueryInformationDomain(domain, info_class, b);
    if (!NT_ERROR(status) && !*b)
        status = 0xC0000001;
    return status;
}

void Free(VOR_SAMPR_DOMAIN_INFO_BUFFER *b, uint32_t info_class) {
    if (b)
        SamIFree_VOR_SAMPR_DOMAIN_INFO_BUFFER(b, info_class);
}

uint32_t *Number32(VOR_SAMPR_DOMAIN_INFO_BUFFER &b, Field f) {
    switch (f) {
    case fMaxAge:
        return &b.Password.MaxPasswordAge.LowPart;
    case fMinAge:
        return &b.Password.MinPasswordAge.LowPart;
    case fLogoff:
        return &b.Logoff.LowPart;
    case fRole:
        return &b.Role;
    case fLockoutDuration:
        return &b.Lockout.LockoutDuration.LowPart;
    default:
        return &b.Lockout.LockoutObservationWindow.LowPart;
    }
}

uint16_t *Number16(VOR_SAMPR_DOMAIN_INFO_BUFFER &b, Field f) {
    switch (f) {
    case fMinLength:
        return &b.Password.MinPasswordLength;
    case fHistory:
        return &b.Password.PasswordHistoryLength;
    default:
        return &b.Lockout.LockoutThreshold;
    }
}

// The server's LSA role as it is now.
NTSTATUS LsaRole(const char *server, uint32_t *role) {
    LSAPR_HANDLE policy = nullptr;
    NTSTATUS status = OpenPolicy(server, 0x1, &policy);
    if (status != 0)
        return status;
    VOR_LSAPR_POLICY_INFORMATION *info = nullptr;
    status = LsaQueryInformationPolicy(policy, kPolicyServerRole, &info);
    if (!NT_ERROR(status) && info)
        *role = info->PolicyServerRoleInfo.LsaServerRole;
    else if (!NT_ERROR(status))
        status = 0xC0000001;
    LsaFreeMemory(info);
    LsaClose(&policy);
    return status;
}

// The server's Builtin domain role as it is now.
uint32_t BuiltinRole(const char *server, uint32_t *role) {
    SAMPR_HANDLE builtin = nullptr;
    uint32_t result = UaspOpenDomain(server, 0x404, 0, &builtin, nullptr);
    if (result != 0)
        return result;
    VOR_SAMPR_DOMAIN_INFO_BUFFER *b = nullptr;
    NTSTATUS status = Query(builtin, kClassRole, &b);
    if (NT_ERROR(status))
        result = NtStatusToApiStatus(status);
    else
        *role = b->Role;
    Free(b, kClassRole);
    UaspCloseDomain(builtin);
    return result;
}

} // namespace

extern "C" {

uint32_t UaspLSASetServerRole(const char *server, uint32_t role) {
    if (role != 2 && role != 3)
        return kInternal;
    LSAPR_HANDLE policy = nullptr;
    NTSTATUS status = OpenPolicy(server, 0x400, &policy);
    if (status == 0) {
        VOR_LSAPR_POLICY_INFORMATION info;
        memset(&info, 0, sizeof info);
        info.PolicyServerRoleInfo.LsaServerRole = static_cast<uint16_t>(role);
        status = LsaSetInformationPolicy(policy, kPolicyServerRole, &info);
        LsaClose(&policy);
    }
    return status == 0 ? 0 : NtStatusToApiStatus(status);
}

uint32_t UaspBuiltinDomainSetServerRole(const char *server, uint32_t role) {
    SAMPR_HANDLE builtin = nullptr;
    uint32_t result = UaspOpenDomain(server, 0x400, 0, &builtin, nullptr);
    if (result != 0)
        return result;
    VOR_SAMPR_DOMAIN_INFO_BUFFER b;
    memset(&b, 0, sizeof b);
    b.Role = role;
    NTSTATUS status = C_SamSetInformationDomain(builtin, kClassRole, &b);
    UaspCloseDomain(builtin);
    return status == 0 ? 0 : NtStatusToApiStatus(status);
}

uint32_t NetUserModalsGet32(const char *server, uint32_t level, void **buffer) {
    if (!buffer)
        return kBadParameter;
    *buffer = nullptr;
    static constexpr uint32_t kAccess[] = {0x5, 0x4, 0x4, 0x1};
    if (level > 3)
        return kInvalidLevel;
    SAMPR_HANDLE domain = nullptr;
    PSID sid = nullptr;
    uint32_t result =
        UaspOpenDomain(server, kAccess[level], 1, &domain, level == 2 ? &sid : nullptr);
    if (result != 0)
        return result;
    // The classes the level reads.
    uint32_t classes[2] = {};
    switch (level) {
    case 0:
        classes[0] = kClassPassword, classes[1] = kClassLogoff;
        break;
    case 1:
        classes[0] = kClassRole, classes[1] = kClassReplication;
        break;
    case 2:
        classes[0] = kClassName;
        break;
    default:
        classes[0] = kClassLockout;
        break;
    }
    VOR_SAMPR_DOMAIN_INFO_BUFFER *b[2] = {};
    for (int i = 0; i < 2 && result == 0 && classes[i]; i++) {
        NTSTATUS status = Query(domain, classes[i], &b[i]);
        if (NT_ERROR(status))
            result = NtStatusToApiStatus(status);
    }
    UaspCloseDomain(domain);
    const MBSCHAR_STRING *text = nullptr;
    if (result == 0 && level == 1) {
        if (b[0]->Role != 2 && b[0]->Role != 3)
            result = kInternal;
        text = &b[1]->Replication;
    }
    if (result == 0 && level == 2)
        text = &b[0]->Name;
    if (text && !GoodString(*text))
        result = kInternal;
    static constexpr uint32_t kSizes[] = {sizeof(USER_MODALS_INFO_0), sizeof(USER_MODALS_INFO_1),
                                          sizeof(USER_MODALS_INFO_2), sizeof(USER_MODALS_INFO_3)};
    uint32_t sid_length =
        sid ? RtlLengthRequiredSid(static_cast<SID *>(sid)->SubAuthorityCount) : 0;
    BUFFER_DESCRIPTOR d{};
    if (result == 0)
        result = NetpAllocateEnumBuffer(
            &d, 1, 0xFFFFFFFF, kSizes[level] + (text ? text->Length + 1u : 0u) + sid_length + 4,
            nullptr, level);
    if (result == 0) {
        d.FixedDataEnd += kSizes[level];
        switch (level) {
        case 0: {
            auto *r = reinterpret_cast<USER_MODALS_INFO_0 *>(d.Buffer);
            r->usrmod0_min_passwd_len = b[0]->Password.MinPasswordLength;
            r->usrmod0_password_hist_len = b[0]->Password.PasswordHistoryLength;
            r->usrmod0_max_passwd_age = FromSamTime(b[0]->Password.MaxPasswordAge.LowPart);
            // No never for the minimum age: its SAM value is negated as it is.
            r->usrmod0_min_passwd_age = 0u - b[0]->Password.MinPasswordAge.LowPart;
            r->usrmod0_force_logoff = FromSamTime(b[1]->Logoff.LowPart);
            break;
        }
        case 1: {
            auto *r = reinterpret_cast<USER_MODALS_INFO_1 *>(d.Buffer);
            r->usrmod1_role = b[0]->Role;
            if (!NetpCopyStringToBuffer(text->Buffer, text->Length, d.FixedDataEnd,
                                        &d.EndOfVariableData, &r->usrmod1_primary))
                result = kInternal;
            break;
        }
        case 2: {
            auto *r = reinterpret_cast<USER_MODALS_INFO_2 *>(d.Buffer);
            uint8_t *copy = nullptr;
            if (!NetpCopyDataToBuffer(sid, sid_length, d.FixedDataEnd, &d.EndOfVariableData, &copy,
                                      4) ||
                !NetpCopyStringToBuffer(text->Buffer, text->Length, d.FixedDataEnd,
                                        &d.EndOfVariableData, &r->usrmod2_domain_name))
                result = kInternal;
            r->usrmod2_domain_id = copy;
            break;
        }
        default: {
            auto *r = reinterpret_cast<USER_MODALS_INFO_3 *>(d.Buffer);
            r->usrmod3_lockout_duration = FromSamTime(b[0]->Lockout.LockoutDuration.LowPart);
            r->usrmod3_lockout_observation_window =
                FromSamTime(b[0]->Lockout.LockoutObservationWindow.LowPart);
            r->usrmod3_lockout_threshold = b[0]->Lockout.LockoutThreshold;
            break;
        }
        }
    }
    for (int i = 0; i < 2; i++)
        Free(b[i], classes[i]);
    lmfree(sid);
    if (result != 0) {
        lmfree(d.Buffer);
        return result;
    }
    *buffer = d.Buffer;
    return 0;
}

uint32_t NetUserModalsSet32(const char *server, uint32_t level, const void *buffer,
                            uint32_t *parm_err) {
    if (parm_err)
        *parm_err = 0;
    const Layout *layout = nullptr;
    for (const Layout &l : kLayouts)
        if (l.level == level)
            layout = &l;
    if (!layout)
        return kInvalidLevel;
    if (!buffer)
        return kBadParameter;
    auto refuse = [&](uint32_t index) {
        if (parm_err)
            *parm_err = index;
        return kBadParameter;
    };
    struct Taken {
        const Row *row;
        uint16_t offset;
    };
    Taken taken[sizeof kRows / sizeof kRows[0]];
    size_t count = 0;
    bool needed[kClassCount] = {};
    uint32_t error_of[kClassCount] = {}; // the index of the first field of each class
    uint32_t access = 0;
    auto class_index = [](uint32_t info_class) {
        size_t i = 0;
        while (kClasses[i].info_class != info_class)
            i++;
        return i;
    };

    // Pass one: the level's rows, checked.
    bool matched = false;
    for (const Row &row : kRows) {
        const Slot *slot = nullptr;
        for (size_t i = 0; i < layout->count; i++)
            if (layout->slots[i].field == row.field)
                slot = &layout->slots[i];
        if (!slot)
            continue;
        matched = true;
        const uint8_t *at = static_cast<const uint8_t *>(buffer) + slot->offset;
        if (row.kind == kText) {
            const char *t;
            memcpy(&t, at, sizeof t);
            if (!t)
                continue;
            if (strlen(t) > 0xFFFE)
                return refuse(row.error);
        } else {
            uint32_t v;
            memcpy(&v, at, sizeof v);
            if (row.kind == k16 && v > 0xFFFF)
                return refuse(row.error);
            if (row.kind == kRoleKind && (v < 1 || v > 3))
                return refuse(row.error);
        }
        size_t c = class_index(row.info_class);
        if (!needed[c])
            error_of[c] = row.error;
        needed[c] = true;
        access |= kClasses[c].access;
        taken[count++] = {&row, slot->offset};
    }
    if (!matched)
        return kInvalidLevel;
    if (count == 0)
        return 0;

    SAMPR_HANDLE domain = nullptr;
    uint32_t result = UaspOpenDomain(server, access, 1, &domain, nullptr);
    if (result != 0)
        return result;

    // Pass two: each class read once, the values stored in a working copy.
    VOR_SAMPR_DOMAIN_INFO_BUFFER *read[kClassCount] = {};
    VOR_SAMPR_DOMAIN_INFO_BUFFER copy[kClassCount];
    uint32_t role = 0;
    for (size_t i = 0; i < count && result == 0; i++) {
        const Row &row = *taken[i].row;
        size_t c = class_index(row.info_class);
        if (!read[c]) {
            NTSTATUS status = Query(domain, row.info_class, &read[c]);
            if (NT_ERROR(status)) {
                result = NtStatusToApiStatus(status);
                break;
            }
            copy[c] = *read[c];
        }
        const uint8_t *at = static_cast<const uint8_t *>(buffer) + taken[i].offset;
        uint32_t v = 0;
        const char *t = nullptr;
        if (row.kind == kText)
            memcpy(&t, at, sizeof t);
        else
            memcpy(&v, at, sizeof v);
        switch (row.kind) {
        case kText: {
            MBSCHAR_STRING &s = row.field == fPrimary ? copy[c].Replication : copy[c].Name;
            size_t len = strlen(t);
            s = {static_cast<uint16_t>(len), static_cast<uint16_t>(len + 1), const_cast<char *>(t)};
            break;
        }
        case k16:
            *Number16(copy[c], row.field) = static_cast<uint16_t>(v);
            break;
        case kTime:
            *Number32(copy[c], row.field) = ToSamTime(v);
            break;
        case kRoleKind:
            if (v != 2 && v != 3)
                result = refuse(row.error);
            copy[c].Role = role = v;
            break;
        }
    }

    // Pass three: the classes in their order; the role goes to the LSA and the Builtin domain
    // first, each read before so that a later failure can put it back.
    bool written[kClassCount] = {};
    uint32_t old_lsa = 0, old_builtin = 0;
    bool lsa_written = false, builtin_written = false;
    for (size_t c = 0; c < kClassCount && result == 0; c++) {
        if (!needed[c])
            continue;
        uint32_t info_class = kClasses[c].info_class;
        if (info_class == kClassRole) {
            NTSTATUS status = LsaRole(server, &old_lsa);
            result = status == 0 ? 0 : NtStatusToApiStatus(status);
            if (result == 0)
                result = BuiltinRole(server, &old_builtin);
            if (result == 0) {
                result = UaspLSASetServerRole(server, role);
                lsa_written = result == 0;
            }
            if (result == 0) {
                result = UaspBuiltinDomainSetServerRole(server, role);
                builtin_written = result == 0;
            }
        }
        if (result == 0) {
            NTSTATUS status = C_SamSetInformationDomain(domain, info_class, &copy[c]);
            if (status != 0)
                result = NtStatusToApiStatus(status);
            else
                written[c] = true;
        }
        if (result != 0 && parm_err)
            *parm_err = error_of[c];
    }
    if (result != 0) {
        for (size_t c = 0; c < kClassCount; c++)
            if (written[c])
                C_SamSetInformationDomain(domain, kClasses[c].info_class, read[c]);
        if (builtin_written)
            UaspBuiltinDomainSetServerRole(server, old_builtin);
        if (lsa_written)
            UaspLSASetServerRole(server, old_lsa);
    }
    for (size_t c = 0; c < kClassCount; c++)
        Free(read[c], kClasses[c].info_class);
    UaspCloseDomain(domain);
    return result;
}

} // extern "C"
