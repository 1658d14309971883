// The user calls: create, delete, read, change and list the accounts of a server's account
// domain, replace a user's global groups and list its local groups.
#include <string.h>

#include <algorithm>
#include <vector>

#include "core/alloc.h"
#include "core/ntstatus.h"
#include "netstub/netapi32.h"
#include "netstub/sam.h"
#include "samfree.h"
#include "samnames.h"

namespace {

using netapi32::Counted;
using netapi32::GoodString;

constexpr uint32_t kInternal = 2140, kInvalidLevel = 124, kBadParameter = 87,
                   kBufferTooSmall = 2123, kMoreData = 234, kGroupNotFound = 2220;
constexpr uint32_t kDomainAdd = 0x211, kDomainSet = 0x201, kDomainLookup = 0x200,
                   kDomainEnumerate = 0x104, kDomainLocalGroups = 0x280, kBuiltinMembership = 0x80;
constexpr uint32_t kUserCreate = 0xE00500B0, kUserDelete = 0x10000, kUserListGroups = 0x100;
constexpr uint32_t kGroupAddRemove = 0xC;
constexpr uint32_t kSetMask = 0xFEFFFFFF; // the NT-password-present field is the password step's
constexpr uint16_t kUseGroup = 2;
constexpr NTSTATUS kAttributesRefused = 0xC00000A4;

bool GetLevel(uint32_t level) {
    return level <= 3 || level == 10 || level == 11 || level == 20;
}

// The level carries a text password that is not null.
bool HasPassword(uint32_t level, const void *buffer) {
    switch (level) {
    case 1:
        return static_cast<const USER_INFO_1 *>(buffer)->usri1_password != nullptr;
    case 2:
        return static_cast<const USER_INFO_2 *>(buffer)->usri2_password != nullptr;
    case 3:
        return static_cast<const USER_INFO_3 *>(buffer)->usri3_password != nullptr;
    case 1003:
        return static_cast<const USER_INFO_1003 *>(buffer)->usri1003_password != nullptr;
    default:
        return false;
    }
}

void FreeEntries(SAMPR_RID_ENUMERATION *entries, uint32_t count) {
    for (uint32_t i = 0; entries && i < count; i++)
        lmfree(entries[i].Name.Buffer);
    lmfree(entries);
}

// Both domains of a server, the account domain with its SID.
struct Domains {
    SAMPR_HANDLE account = nullptr, builtin = nullptr;
    PSID sid = nullptr;
    ~Domains() {
        UaspCloseDomain(account);
        UaspCloseDomain(builtin);
        lmfree(sid);
    }
    uint32_t Open(const char *server, uint32_t access, uint32_t builtin_access) {
        uint32_t r = UaspOpenDomain(server, access, 1, &account, &sid);
        if (r == 0 && builtin_access)
            r = UaspOpenDomain(server, builtin_access, 0, &builtin, nullptr);
        return r;
    }
};

uint32_t BytesUsed(const BUFFER_DESCRIPTOR &d) {
    if (!d.Buffer)
        return 0;
    return d.AllocSize - static_cast<uint32_t>(d.EndOfVariableData - d.FixedDataEnd);
}

// Level 0 {name} and level 1 {name, attributes} records: the name pointer moves.
void NameRelocationRoutine(uint32_t level, BUFFER_DESCRIPTOR *d, ptrdiff_t offset) {
    size_t size = level == 0 ? sizeof(GROUP_USERS_INFO_0) : sizeof(GROUP_USERS_INFO_1);
    for (uint8_t *r = d->Buffer; r + size <= d->FixedDataEnd; r += size) {
        char *name;
        memcpy(&name, r, sizeof name);
        if (name) {
            name += offset;
            memcpy(r, &name, sizeof name);
        }
    }
}

// Packs one name record (with attributes at level 1) per name; 0, 234 or a failure.
uint32_t PackNames(uint32_t level, uint32_t pref_max, uint32_t count, const MBSCHAR_STRING *names,
                   const uint32_t *attributes, uint32_t *entries_read, BUFFER_DESCRIPTOR *d) {
    size_t size = level == 0 ? sizeof(GROUP_USERS_INFO_0) : sizeof(GROUP_USERS_INFO_1);
    for (uint32_t i = 0; i < count; i++) {
        if (!GoodString(names[i]))
            return kInternal;
        uint32_t r = NetpAllocateEnumBuffer(d, 0, pref_max,
                                            static_cast<uint32_t>(size) + names[i].Length + 1,
                                            NameRelocationRoutine, level);
        if (r != 0)
            return r;
        auto *rec = reinterpret_cast<GROUP_USERS_INFO_1 *>(d->FixedDataEnd);
        d->FixedDataEnd += size;
        if (!NetpCopyStringToBuffer(names[i].Buffer, names[i].Length, d->FixedDataEnd,
                                    &d->EndOfVariableData, &rec->grui1_name))
            return kInternal;
        if (level == 1)
            rec->grui1_attributes = attributes ? attributes[i] : 0;
        (*entries_read)++;
    }
    return 0;
}

// Hands a finished listing to the caller: 0 and 234 keep what was packed.
uint32_t Finish(uint32_t result, BUFFER_DESCRIPTOR *d, uint32_t read, uint32_t total, void **buffer,
                uint32_t *entries_read, uint32_t *total_entries) {
    if (result == kMoreData && read == 0)
        result = kBufferTooSmall;
    if ((result == 0 || result == kMoreData) && read) {
        *buffer = d->Buffer;
    } else {
        lmfree(d->Buffer);
        d->Buffer = nullptr;
    }
    if (result == 0 || result == kMoreData || result == kBufferTooSmall) {
        *entries_read = result == kBufferTooSmall ? 0 : read;
        *total_entries = total;
    }
    return result;
}

} // namespace

extern "C" {

uint32_t NetUserAdd32(const char *server, uint32_t level, const void *buffer, uint32_t *parm_err) {
    if (parm_err)
        *parm_err = 0;
    if (level != 1 && level != 2 && level != 3 && level != 22)
        return kInvalidLevel;
    if (!buffer)
        return kBadParameter;
    // Every level of an add starts with the name.
    const char *name = static_cast<const USER_INFO_1 *>(buffer)->usri1_name;
    MBSCHAR_STRING n;
    if (!name || !Counted(name, &n)) {
        if (parm_err)
            *parm_err = 1;
        return kBadParameter;
    }
    Domains dom;
    uint32_t result = dom.Open(server, kDomainAdd, 0);
    if (result != 0)
        return result;
    SAMPR_HANDLE user = nullptr;
    uint32_t rid = 0;
    NTSTATUS status = C_SamCreateUserInDomain(dom.account, &n, kUserCreate, &user, &rid);
    if (status != 0)
        return NtStatusToApiStatus(status);
    result = UserpSetInfo(dom.account, dom.sid, user, nullptr, rid, name, level, buffer, kSetMask,
                          parm_err);
    if (result == 0)
        result = SetUnicodePassword(dom.account, user, level, buffer);
    // A failure after the creation takes the account away again; the deletion consumes the
    // handle.
    if (result != 0 && C_SamDeleteUser(user) == 0)
        user = nullptr;
    if (user)
        C_SamCloseHandle(user);
    return result;
}

uint32_t NetUserDel32(const char *server, const char *name) {
    Domains dom;
    uint32_t result = dom.Open(server, kDomainLookup, kDomainLookup);
    if (result != 0)
        return result;
    SAMPR_HANDLE user = nullptr;
    uint32_t rid = 0;
    result = UserpOpenUser(dom.account, kUserDelete, name, &user, &rid);
    if (result != 0)
        return result;
    PSID sid = nullptr;
    NTSTATUS status = RtlBuildExtendedSid(&sid, dom.sid, rid);
    // The Builtin memberships go first; the account stays when they cannot.
    if (status == 0)
        status = C_SamRemoveMemberFromForeignDomain(dom.builtin, sid);
    if (status == 0)
        status = C_SamDeleteUser(user);
    lmfree(sid);
    if (status != 0) {
        C_SamCloseHandle(user);
        return NtStatusToApiStatus(status);
    }
    return 0;
}

uint32_t NetUserGetInfo32(const char *server, const char *name, uint32_t level, void **buffer) {
    if (!buffer || !name)
        return kBadParameter;
    *buffer = nullptr;
    if (!GetLevel(level))
        return kInvalidLevel;
    Domains dom;
    uint32_t result = dom.Open(server, kDomainLookup, kBuiltinMembership);
    uint32_t rid = 0;
    if (result == 0)
        result = UserpOpenUser(dom.account, 0, name, nullptr, &rid);
    if (result != 0)
        return result;
    BUFFER_DESCRIPTOR d{};
    result = UserpGetInfo(dom.account, dom.sid, dom.builtin, static_cast<uint32_t>(strlen(name)),
                          name, rid, level, 0xFFFFFFFF, &d, 1, 0);
    if (result != 0) {
        lmfree(d.Buffer);
        return result;
    }
    *buffer = d.Buffer;
    return 0;
}

uint32_t NetUserSetInfo32(const char *server, const char *name, uint32_t level, const void *buffer,
                          uint32_t *parm_err) {
    if (parm_err)
        *parm_err = 0;
    if (!buffer || !name)
        return kBadParameter;
    Domains dom;
    uint32_t result = dom.Open(server, kDomainSet, kBuiltinMembership);
    if (result != 0)
        return result;
    // The password's handle is opened under the old name, before a rename.
    SAMPR_HANDLE password_user = nullptr;
    if (HasPassword(level, buffer)) {
        result = UserpOpenUser(dom.account, kUserCreate, name, &password_user, nullptr);
        if (result != 0)
            return result;
    }
    result = UserpSetInfo(dom.account, dom.sid, nullptr, dom.builtin, 0, name, level, buffer,
                          kSetMask, parm_err);
    if (result == 0 && password_user)
        result = SetUnicodePassword(dom.account, password_user, level, buffer);
    if (password_user)
        C_SamCloseHandle(password_user);
    return result;
}

uint32_t UserpComputeSamPrefMaxLen(uint32_t level, uint32_t pref_max, uint32_t bytes_used,
                                   uint32_t sam_bytes) {
    if (pref_max == 0xFFFFFFFF)
        return pref_max;
    if (bytes_used == 0) {
        sam_bytes = 1;
        bytes_used = level == 1 || level == 10 || level == 20  ? 4
                     : level == 2 || level == 3 || level == 11 ? 10
                                                               : 1;
    }
    uint64_t room = pref_max > bytes_used ? pref_max - bytes_used : 0;
    uint64_t estimate = room * sam_bytes / bytes_used;
    if (estimate <= 164 && pref_max > 1)
        return 165;
    if (estimate <= 32)
        return 33;
    return estimate > 0xFFFFFFFEu ? 0xFFFFFFFEu : static_cast<uint32_t>(estimate);
}

uint32_t NetUserEnum32(const char *server, uint32_t level, uint32_t filter, void **buffer,
                       uint32_t pref_max, uint32_t *entries_read, uint32_t *total_entries,
                       uint32_t *resume_handle) {
    if (!buffer || !entries_read || !total_entries)
        return kBadParameter;
    *buffer = nullptr;
    *entries_read = *total_entries = 0;
    if (!GetLevel(level))
        return kInvalidLevel;
    // The API filter as account-control bits; bits that select nothing leave every account.
    static constexpr uint32_t kFilter[][2] = {
        {0x1, 0x8}, {0x2, 0x10}, {0x8, 0x40}, {0x10, 0x80}, {0x20, 0x100}};
    uint32_t control = 0;
    for (const auto &f : kFilter)
        if (filter & f[0])
            control |= f[1];
    bool privileges = level == 1 || level == 2 || level == 3 || level == 11;
    Domains dom;
    uint32_t result = dom.Open(server, kDomainEnumerate, privileges ? kBuiltinMembership : 0);
    if (result != 0)
        return result;
    const uint32_t start = resume_handle ? *resume_handle : 0;

    // Counting pass: every entry from the start, the first batch kept for the output.
    struct Batch {
        SAMPR_RID_ENUMERATION *entries = nullptr;
        uint32_t count = 0, after = 0;
        NTSTATUS status = 0;
    } kept;
    bool have_kept = false;
    uint64_t total = 0;
    uint32_t context = start;
    uint32_t length = UserpComputeSamPrefMaxLen(level, pref_max, 0, 0);
    for (bool first = true;; first = false) {
        Batch b;
        b.status = C_SamEnumerateUsersInDomain(dom.account, &context, control, &b.entries,
                                               first ? length : std::max(length, 16384u), &b.count);
        b.after = context;
        if (NT_ERROR(b.status))
            result = NtStatusToApiStatus(b.status);
        else if ((b.count && !b.entries) || (b.status == STATUS_MORE_ENTRIES && !b.count))
            result = kInternal;
        if (result != 0) {
            FreeEntries(b.entries, b.count);
            FreeEntries(kept.entries, kept.count);
            return result;
        }
        total += b.count;
        if (first) {
            kept = b;
            have_kept = true;
        } else
            FreeEntries(b.entries, b.count);
        if (b.status != STATUS_MORE_ENTRIES)
            break;
    }

    // Output pass. A batch that fills the buffer part way is taken back whole and asked for
    // again with half the SAM length, so the resume position always follows the last entry
    // returned.
    BUFFER_DESCRIPTOR d{};
    uint32_t read = 0, position = start, retry_length = 0;
    uint64_t sam_asked = 0;
    for (;;) {
        Batch b;
        uint32_t asked = 0;
        if (have_kept) {
            b = kept;
            kept = Batch{};
            have_kept = false;
            asked = length;
        } else {
            asked = retry_length
                        ? retry_length
                        : UserpComputeSamPrefMaxLen(
                              level, pref_max, BytesUsed(d),
                              static_cast<uint32_t>(std::min<uint64_t>(sam_asked, 0xFFFFFFFFu)));
            context = position;
            b.status = C_SamEnumerateUsersInDomain(dom.account, &context, control, &b.entries,
                                                   asked, &b.count);
            b.after = context;
            if (NT_ERROR(b.status))
                result = NtStatusToApiStatus(b.status);
            else if ((b.count && !b.entries) || (b.status == STATUS_MORE_ENTRIES && !b.count))
                result = kInternal;
        }
        sam_asked += asked;
        retry_length = 0;
        size_t fixed_used = d.Buffer ? static_cast<size_t>(d.FixedDataEnd - d.Buffer) : 0;
        size_t variable_used =
            d.Buffer ? static_cast<size_t>(d.Buffer + d.AllocSize - d.EndOfVariableData) : 0;
        uint32_t read_before = read;
        bool full = false;
        uint32_t i = 0;
        for (; result == 0 && i < b.count; i++) {
            const SAMPR_RID_ENUMERATION &e = b.entries[i];
            if (!GoodString(e.Name)) {
                result = kInternal;
                break;
            }
            size_t before = d.Buffer ? static_cast<size_t>(d.FixedDataEnd - d.Buffer) : 0;
            uint32_t r = UserpGetInfo(dom.account, dom.sid, dom.builtin, e.Name.Length,
                                      e.Name.Buffer, e.RelativeId, level, pref_max, &d, 0, control);
            if (r == kMoreData || r == kBufferTooSmall) {
                full = true;
                break;
            }
            if (r != 0) {
                result = r;
                break;
            }
            if (d.Buffer && static_cast<size_t>(d.FixedDataEnd - d.Buffer) > before)
                read++;
        }
        FreeEntries(b.entries, b.count);
        if (result != 0)
            break;
        if (full) {
            // Take the batch back.
            if (d.Buffer) {
                d.FixedDataEnd = d.Buffer + fixed_used;
                d.EndOfVariableData = d.Buffer + d.AllocSize - variable_used;
            }
            read = read_before;
            // The first entry not fitting ends it: a shorter batch would not hold it either.
            if (i > 0 && b.count > 1 && asked > 1) {
                retry_length = asked / 2;
                continue;
            }
            result = kMoreData;
            break;
        }
        position = b.after;
        if (b.status != STATUS_MORE_ENTRIES)
            break;
        if (BytesUsed(d) >= pref_max) {
            result = kMoreData;
            break;
        }
    }
    FreeEntries(kept.entries, kept.count);
    if (resume_handle)
        *resume_handle = result == kMoreData && read ? position : 0;
    uint32_t counted = total > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(total);
    return Finish(result, &d, read, std::max(counted, read), buffer, entries_read, total_entries);
}

uint32_t NetUserGetGroups32(const char *server, const char *name, uint32_t level, void **buffer,
                            uint32_t pref_max, uint32_t *entries_read, uint32_t *total_entries) {
    if (!buffer || !entries_read || !total_entries)
        return kBadParameter;
    *buffer = nullptr;
    *entries_read = *total_entries = 0;
    if (level > 1)
        return kInvalidLevel;
    Domains dom;
    uint32_t result = dom.Open(server, kDomainLookup, 0);
    SAMPR_HANDLE user = nullptr;
    if (result == 0)
        result = UserpOpenUser(dom.account, kUserListGroups, name, &user, nullptr);
    if (result != 0)
        return result;
    SAMPR_GROUP_MEMBERSHIP *groups = nullptr;
    uint32_t count = 0;
    NTSTATUS status = C_SamGetGroupsForUser(user, &groups, &count);
    C_SamCloseHandle(user);
    if (NT_ERROR(status))
        return NtStatusToApiStatus(status);
    if (count && !groups)
        return kInternal;
    std::vector<uint32_t> rids(count), attributes(count);
    for (uint32_t i = 0; i < count; i++) {
        rids[i] = groups[i].RelativeId;
        attributes[i] = groups[i].Attributes;
    }
    C_SamFreeMemory(groups);
    BUFFER_DESCRIPTOR d{};
    uint32_t read = 0;
    if (count) {
        MBSCHAR_STRING *names = nullptr;
        uint32_t *uses = nullptr;
        status = C_SamLookupIdsInDomain(dom.account, count, rids.data(), &names, &uses);
        if (NT_ERROR(status))
            result = NtStatusToApiStatus(status);
        else if (!names)
            result = kInternal;
        else
            result = PackNames(level, pref_max, count, names, attributes.data(), &read, &d);
        FreeLookedUpNames(names, names ? count : 0);
        C_SamFreeMemory(uses);
    }
    return Finish(result, &d, read, count, buffer, entries_read, total_entries);
}

uint32_t NetUserSetGroups32(const char *server, const char *name, uint32_t level,
                            const void *buffer, uint32_t count) {
    if (level > 1)
        return kInvalidLevel;
    if (count && !buffer)
        return kBadParameter;
    size_t size = level == 0 ? sizeof(GROUP_USERS_INFO_0) : sizeof(GROUP_USERS_INFO_1);
    std::vector<MBSCHAR_STRING> given(count);
    for (uint32_t i = 0; i < count; i++) {
        auto *r = reinterpret_cast<const GROUP_USERS_INFO_1 *>(
            static_cast<const uint8_t *>(buffer) + i * size);
        if (!r->grui1_name || !Counted(r->grui1_name, &given[i]))
            return kBadParameter;
    }
    Domains dom;
    uint32_t result = dom.Open(server, kDomainLookup, 0);
    SAMPR_HANDLE user = nullptr;
    uint32_t user_rid = 0;
    if (result == 0)
        result = UserpOpenUser(dom.account, kUserListGroups, name, &user, &user_rid);
    if (result != 0)
        return result;

    enum Action { kAdd, kRemove, kChange, kNothing };
    struct Node {
        uint32_t rid;
        SAMPR_HANDLE group;
        Action action;
        bool done;
        uint32_t new_attributes, old_attributes;
    };
    std::vector<Node> list; // sorted by relative id
    auto find = [&](uint32_t rid) {
        return std::lower_bound(list.begin(), list.end(), rid,
                                [](const Node &n, uint32_t r) { return n.rid < r; });
    };
    if (count) {
        uint32_t *rids = nullptr, *uses = nullptr;
        NTSTATUS status = C_SamLookupNamesInDomain(dom.account, count, given.data(), &rids, &uses);
        if (status == STATUS_NONE_MAPPED || status == 0x107)
            result = kGroupNotFound;
        else if (NT_ERROR(status))
            result = NtStatusToApiStatus(status);
        else if (!rids || !uses)
            result = kInternal;
        for (uint32_t i = 0; result == 0 && i < count; i++) {
            if (uses[i] != kUseGroup) {
                result = kGroupNotFound;
                break;
            }
            auto at = find(rids[i]);
            if (at != list.end() && at->rid == rids[i])
                continue;
            uint32_t attributes = level == 1 ? reinterpret_cast<const GROUP_USERS_INFO_1 *>(
                                                   static_cast<const uint8_t *>(buffer) + i * size)
                                                   ->grui1_attributes
                                             : 7;
            list.insert(at, Node{rids[i], nullptr, kAdd, false, attributes, 0});
        }
        C_SamFreeMemory(rids);
        C_SamFreeMemory(uses);
    }
    if (result == 0) {
        SAMPR_GROUP_MEMBERSHIP *current = nullptr;
        uint32_t current_count = 0;
        NTSTATUS status = C_SamGetGroupsForUser(user, &current, &current_count);
        if (NT_ERROR(status))
            result = NtStatusToApiStatus(status);
        else if (current_count && !current)
            result = kInternal;
        for (uint32_t i = 0; result == 0 && i < current_count; i++) {
            const SAMPR_GROUP_MEMBERSHIP &g = current[i];
            auto at = find(g.RelativeId);
            if (at == list.end() || at->rid != g.RelativeId) {
                list.insert(at, Node{g.RelativeId, nullptr, kRemove, false, 0, g.Attributes});
                continue;
            }
            if (at->action != kAdd) { // the server named the group twice
                result = kInternal;
                break;
            }
            if (level == 1 && at->new_attributes != g.Attributes) {
                at->action = kChange;
                at->old_attributes = g.Attributes;
            } else {
                at->action = kNothing;
            }
        }
        C_SamFreeMemory(current);
    }
    for (Node &n : list) {
        if (result != 0)
            break;
        if (n.action == kNothing)
            continue;
        NTSTATUS status = C_SamOpenGroup(dom.account, kGroupAddRemove, n.rid, &n.group);
        if (status != 0) {
            n.group = nullptr;
            result = NtStatusToApiStatus(status);
        }
    }
    // Adds first, then in list order the removals and attribute changes.
    for (int pass = 0; pass < 2 && result == 0; pass++)
        for (Node &n : list) {
            if (n.action == kNothing || (n.action == kAdd) != (pass == 0))
                continue;
            NTSTATUS status = 0;
            if (n.action == kAdd) {
                status = C_SamAddMemberToGroup(n.group, user_rid, n.new_attributes);
                if (status == kAttributesRefused && level == 0) {
                    n.new_attributes = 6;
                    status = C_SamAddMemberToGroup(n.group, user_rid, n.new_attributes);
                }
            } else if (n.action == kRemove) {
                status = C_SamRemoveMemberFromGroup(n.group, user_rid);
            } else {
                status = C_SamSetMemberAttributesOfGroup(n.group, user_rid, n.new_attributes);
            }
            if (status != 0) {
                result = NtStatusToApiStatus(status);
                break;
            }
            n.done = true;
        }
    for (Node &n : list) {
        if (result != 0 && n.done) {
            if (n.action == kAdd)
                C_SamRemoveMemberFromGroup(n.group, user_rid);
            else if (n.action == kRemove)
                C_SamAddMemberToGroup(n.group, user_rid, n.old_attributes);
            else
                C_SamSetMemberAttributesOfGroup(n.group, user_rid, n.old_attributes);
        }
        if (n.group)
            C_SamCloseHandle(n.group);
    }
    C_SamCloseHandle(user);
    return result;
}

uint32_t NetUserGetLocalGroups(const char *server, const char *name, uint32_t level, uint32_t flags,
                               void **buffer, uint32_t pref_max, uint32_t *entries_read,
                               uint32_t *total_entries) {
    if (!buffer || !entries_read || !total_entries)
        return kBadParameter;
    *buffer = nullptr;
    *entries_read = *total_entries = 0;
    if (flags >= 2)
        return kBadParameter;
    if (level != 0)
        return kInvalidLevel;
    Domains dom;
    uint32_t result = dom.Open(server, kDomainLocalGroups, kBuiltinMembership);
    SAMPR_HANDLE user = nullptr;
    uint32_t rid = 0;
    if (result == 0)
        result = UserpOpenUser(dom.account, kUserListGroups, name, &user, &rid);
    if (result != 0)
        return result;
    // The user's SID, and with flag 1 those of its global groups.
    std::vector<uint32_t> rids{rid};
    if (flags & 1) {
        SAMPR_GROUP_MEMBERSHIP *groups = nullptr;
        uint32_t count = 0;
        NTSTATUS status = C_SamGetGroupsForUser(user, &groups, &count);
        if (NT_ERROR(status))
            result = NtStatusToApiStatus(status);
        else if (count && !groups)
            result = kInternal;
        for (uint32_t i = 0; result == 0 && i < count; i++)
            rids.push_back(groups[i].RelativeId);
        C_SamFreeMemory(groups);
    }
    C_SamCloseHandle(user);
    if (result != 0)
        return result;
    std::vector<PSID> sids(rids.size(), nullptr);
    for (size_t i = 0; result == 0 && i < rids.size(); i++)
        if (RtlBuildExtendedSid(&sids[i], dom.sid, rids[i]) != 0)
            result = kInternal;
    BUFFER_DESCRIPTOR d{};
    uint32_t read = 0, total = 0;
    bool more = false;
    for (SAMPR_HANDLE domain : {dom.account, dom.builtin}) {
        if (result != 0)
            break;
        uint32_t found = 0, *aliases = nullptr;
        NTSTATUS status = C_SamGetAliasMembership(domain, static_cast<uint32_t>(sids.size()),
                                                  sids.data(), &found, &aliases);
        if (NT_ERROR(status))
            result = NtStatusToApiStatus(status);
        else if (found && !aliases)
            result = kInternal;
        if (result == 0 && found) {
            MBSCHAR_STRING *names = nullptr;
            uint32_t *uses = nullptr;
            status = C_SamLookupIdsInDomain(domain, found, aliases, &names, &uses);
            if (NT_ERROR(status))
                result = NtStatusToApiStatus(status);
            else if (!names)
                result = kInternal;
            // A full buffer still counts the rest.
            else if (!more)
                result = PackNames(0, pref_max, found, names, nullptr, &read, &d);
            if (result == kMoreData) {
                more = true;
                result = 0;
            }
            total += found;
            FreeLookedUpNames(names, names ? found : 0);
            C_SamFreeMemory(uses);
        }
        C_SamFreeMemory(aliases);
    }
    for (PSID s : sids)
        lmfree(s);
    if (result == 0 && more)
        result = kMoreData;
    return Finish(result, &d, read, total, buffer, entries_read, total_entries);
}

uint32_t AddUserToDefaultAlias(const char *name) {
    Domains dom;
    uint32_t result = dom.Open(nullptr, kDomainLookup, 0);
    uint32_t rid = 0;
    if (result == 0)
        result = UserpOpenUser(dom.account, 0, name, nullptr, &rid);
    if (result == 0)
        result = UaspOpenDomain(nullptr, 0, 0, &dom.builtin, nullptr);
    if (result != 0)
        return result;
    PSID sid = nullptr;
    if (RtlBuildExtendedSid(&sid, dom.sid, rid) != 0)
        return kInternal;
    SAMPR_HANDLE alias = nullptr;
    result = AliaspOpenAlias2(dom.builtin, 0x1, 545, &alias);
    if (result == 0) {
        NTSTATUS status = C_SamAddMemberToAlias(alias, sid);
        if (status != 0)
            result = NtStatusToApiStatus(status);
        C_SamCloseHandle(alias);
    }
    lmfree(sid);
    return result;
}

} // extern "C"
