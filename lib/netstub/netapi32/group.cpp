// The global-group calls over the groups of a server's account domain.
#include <string.h>

#include <algorithm>
#include <vector>

#include "core/alloc.h"
#include "core/names.h"
#include "core/ntstatus.h"
#include "ledger/sam.h"
#include "netstub/netapi32.h"
#include "netstub/sam.h"
#include "enumpage.h"
#include "samfree.h"
#include "samnames.h"

namespace {

using netapi32::Counted;
using netapi32::GoodString;

constexpr uint32_t kGroupNotFound = 2220, kNoSuchUser = 2221, kSpecialGroup = 2234,
                   kInternal = 2140, kInvalidLevel = 124, kBadParameter = 87,
                   kBufferTooSmall = 2123, kMoreData = 234;
constexpr uint32_t kGroupRead = 0x1, kGroupWrite = 0x2, kGroupAddMember = 0x4,
                   kGroupRemoveMember = 0x8, kGroupListMembers = 0x10, kGroupDelete = 0x10000;
constexpr uint32_t kDomainLookup = 0x200, kDomainCreateGroup = 0x220, kDomainList = 0x304;
constexpr uint32_t kClassGeneral = 1, kClassName = 2, kClassAttributes = 3, kClassComment = 4;
constexpr uint32_t kDisplayGroups = 3;
constexpr uint16_t kUseUser = 1, kUseGroup = 2;
constexpr NTSTATUS kAttributesRefused = 0xC00000A4, kClassNotSupported = 0xC0000003;
constexpr NTSTATUS kNoMoreEntries = 0x8000001A;
constexpr uint16_t kNameTypeGroup = 3;

uint32_t RecordSize(uint32_t level) {
    return level == 0   ? sizeof(GROUP_INFO_0)
           : level == 1 ? sizeof(GROUP_INFO_1)
                        : sizeof(GROUP_INFO_2);
}

void FreeGroupInfo(SAMPR_GROUP_INFO_BUFFER *b, uint32_t info_class) {
    if (!b)
        return;
    if (info_class == kClassGeneral) {
        lmfree(b->General.Name.Buffer);
        lmfree(b->General.AdminComment.Buffer);
    } else if (info_class != kClassAttributes) {
        lmfree(b->Name.Buffer);
    }
    lmfree(b);
}

void FreeEntries(SAMPR_RID_ENUMERATION *entries, uint32_t count) {
    for (uint32_t i = 0; entries && i < count; i++)
        lmfree(entries[i].Name.Buffer);
    lmfree(entries);
}

// Packs one group record of the level: 0 or the allocator's status.
uint32_t PackGroup(uint32_t level, uint32_t pref_max, int is_get, const MBSCHAR_STRING &name,
                   const MBSCHAR_STRING &comment, uint32_t rid, uint32_t attributes,
                   BUFFER_DESCRIPTOR *d) {
    if (!GoodString(name) || !GoodString(comment) || name.Length == 0)
        return kInternal;
    uint32_t size = RecordSize(level);
    uint32_t need = size + name.Length + 1u + (level ? comment.Length + 1u : 0u);
    uint32_t r = NetpAllocateEnumBuffer(d, is_get, pref_max, need, GrouppRelocationRoutine, level);
    if (r != 0)
        return r;
    auto *g = reinterpret_cast<GROUP_INFO_2 *>(d->FixedDataEnd);
    d->FixedDataEnd += size;
    if (!NetpCopyStringToBuffer(name.Buffer, name.Length, d->FixedDataEnd, &d->EndOfVariableData,
                                &g->grpi2_name))
        return kInternal;
    if (level >= 1 && !NetpCopyStringToBuffer(comment.Buffer, comment.Length, d->FixedDataEnd,
                                              &d->EndOfVariableData, &g->grpi2_comment))
        return kInternal;
    if (level == 2) {
        g->grpi2_group_id = rid;
        g->grpi2_attributes = attributes;
    }
    return 0;
}

// The enumeration's state between calls.
struct GroupContext {
    SAMPR_HANDLE domain;
    bool display, done;
    uint32_t next; // display index, or enumeration position
    SAMPR_DOMAIN_DISPLAY_GROUP *display_batch;
    SAMPR_RID_ENUMERATION *batch;
    uint32_t position, count, remaining;
};

void FreeBatch(GroupContext *c) {
    if (c->display_batch) {
        SAMPR_DISPLAY_INFO_BUFFER b{c->count, c->display_batch};
        SamIFree_SAMPR_DISPLAY_INFO_BUFFER(&b, kDisplayGroups);
    }
    FreeEntries(c->batch, c->count);
    c->display_batch = nullptr;
    c->batch = nullptr;
    c->count = c->position = 0;
}

void FreeContext(GroupContext *c) {
    if (!c)
        return;
    FreeBatch(c);
    UaspCloseDomain(c->domain);
    lmfree(c);
}

// Fetches the next batch into the context.
uint32_t NextBatch(GroupContext *c, uint32_t pref_max) {
    FreeBatch(c);
    NTSTATUS status = 0;
    if (c->display) {
        uint32_t available = 0, total = 0, returned = 0;
        void *batch = nullptr;
        status = C_SamQueryDisplayInformation(c->domain, kDisplayGroups, c->next, 0xFFFFFFFF,
                                              pref_max, &available, &total, &returned, &batch);
        if (status == kClassNotSupported) {
            // No display pages: one group at a time from now on.
            c->display = false;
            c->next = 0;
        } else {
            c->display_batch = static_cast<SAMPR_DOMAIN_DISPLAY_GROUP *>(batch);
            c->count = returned;
            c->next += returned;
        }
    }
    if (!c->display) {
        status = C_SamEnumerateGroupsInDomain(c->domain, &c->next, &c->batch, pref_max, &c->count);
    }
    if (status == kNoMoreEntries) {
        FreeBatch(c);
        c->done = true;
        return 0;
    }
    if (NT_ERROR(status)) {
        FreeBatch(c);
        return NtStatusToApiStatus(status);
    }
    if (c->count && !c->display_batch && !c->batch)
        return kInternal;
    c->remaining = std::max(c->remaining, c->count);
    if (status != STATUS_MORE_ENTRIES)
        c->done = true;
    else if (c->count == 0)
        return kBufferTooSmall;
    return 0;
}

// The member listing's state between calls.
struct MemberContext {
    SAMPR_HANDLE domain, group;
    uint32_t *rids, *attributes;
    MBSCHAR_STRING *names;
    uint32_t *uses;
    uint32_t count, position;
};

void FreeMembers(MemberContext *c) {
    if (!c)
        return;
    if (c->group)
        C_SamCloseHandle(c->group);
    UaspCloseDomain(c->domain);
    C_SamFreeMemory(c->rids);
    C_SamFreeMemory(c->attributes);
    FreeLookedUpNames(c->names, c->names ? c->count : 0);
    C_SamFreeMemory(c->uses);
    lmfree(c);
}

// The group's members and their names; ids without a name are kept as unknown.
uint32_t ReadMembers(SAMPR_HANDLE domain, SAMPR_HANDLE group, uint32_t **rids,
                     uint32_t **attributes, uint32_t *count, MBSCHAR_STRING **names,
                     uint32_t **uses) {
    *names = nullptr;
    *uses = nullptr;
    NTSTATUS status = C_SamGetMembersInGroup(group, rids, attributes, count);
    if (NT_ERROR(status))
        return NtStatusToApiStatus(status);
    if (*count && (!*rids || !*attributes))
        return kInternal;
    if (*count == 0)
        return 0;
    status = C_SamLookupIdsInDomain(domain, *count, *rids, names, uses);
    if (status == STATUS_NONE_MAPPED) {
        *names = static_cast<MBSCHAR_STRING *>(lmcalloc(*count, sizeof(MBSCHAR_STRING)));
        *uses = static_cast<uint32_t *>(lmcalloc(*count, sizeof(uint32_t)));
        for (uint32_t i = 0; *uses && i < *count; i++)
            (*uses)[i] = 8;
        return *names && *uses ? 0 : 8;
    }
    if (NT_ERROR(status))
        return NtStatusToApiStatus(status);
    return *names && *uses ? 0 : kInternal;
}

void MemberRelocationRoutine(uint32_t level, BUFFER_DESCRIPTOR *d, ptrdiff_t offset) {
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

} // namespace

extern "C" {

void GrouppRelocationRoutine(uint32_t level, BUFFER_DESCRIPTOR *d, ptrdiff_t offset) {
    uint32_t size = RecordSize(level);
    for (uint8_t *r = d->Buffer; r + size <= d->FixedDataEnd; r += size) {
        auto *g = reinterpret_cast<GROUP_INFO_1 *>(r);
        if (g->grpi1_name)
            g->grpi1_name += offset;
        if (level >= 1 && g->grpi1_comment)
            g->grpi1_comment += offset;
    }
}

uint32_t GrouppOpenGroup(SAMPR_HANDLE domain, uint32_t access, const char *name,
                         SAMPR_HANDLE *group, uint32_t *rid) {
    return netapi32::OpenByName(domain, access, name, kUseGroup, kGroupNotFound, C_SamOpenGroup,
                                group, rid);
}

uint32_t GrouppGetInfo(SAMPR_HANDLE domain, uint32_t rid, uint32_t level, void **buffer) {
    *buffer = nullptr;
    if (level > 2)
        return kInvalidLevel;
    SAMPR_HANDLE group = nullptr;
    NTSTATUS status = C_SamOpenGroup(domain, kGroupRead, rid, &group);
    if (status != 0)
        return NtStatusToApiStatus(status);
    SAMPR_GROUP_INFO_BUFFER *info = nullptr;
    status = C_SamQueryInformationGroup(group, kClassGeneral, &info);
    C_SamCloseHandle(group);
    if (NT_ERROR(status))
        return NtStatusToApiStatus(status);
    if (!info)
        return kInternal;
    BUFFER_DESCRIPTOR d{};
    uint32_t result = PackGroup(level, 0xFFFFFFFF, 1, info->General.Name,
                                info->General.AdminComment, rid, info->General.Attributes, &d);
    FreeGroupInfo(info, kClassGeneral);
    if (result != 0) {
        lmfree(d.Buffer);
        return result;
    }
    *buffer = d.Buffer;
    return 0;
}

uint32_t NetGroupAdd32(const char *server, uint32_t level, const void *buffer, uint32_t *parm_err) {
    if (parm_err)
        *parm_err = 0;
    if (level > 2)
        return kInvalidLevel;
    if (!buffer)
        return kBadParameter;
    auto *rec = static_cast<const GROUP_INFO_2 *>(buffer);
    MBSCHAR_STRING n;
    if (!rec->grpi2_name || !Counted(rec->grpi2_name, &n)) {
        if (parm_err)
            *parm_err = 1;
        return kBadParameter;
    }
    for (const char *reserved : {"users", "guests", "admins", "local"})
        if (I_NetNameCompare(nullptr, rec->grpi2_name, reserved, kNameTypeGroup, 0) == 0)
            return kSpecialGroup;
    SAMPR_HANDLE domain = nullptr, group = nullptr;
    uint32_t result = UaspOpenDomain(server, kDomainCreateGroup, 1, &domain, nullptr);
    if (result != 0)
        return result;
    uint32_t rid = 0;
    NTSTATUS status =
        C_SamCreateGroupInDomain(domain, &n, kGroupDelete | kGroupWrite, &group, &rid);
    if (status != 0) {
        UaspCloseDomain(domain);
        return NtStatusToApiStatus(status);
    }
    if (level >= 1) {
        SAMPR_GROUP_INFO_BUFFER info{};
        const char *comment = rec->grpi2_comment ? rec->grpi2_comment : "";
        if (!Counted(comment, &info.AdminComment)) {
            result = kBadParameter;
            if (parm_err)
                *parm_err = 2;
        } else if ((status = C_SamSetInformationGroup(group, kClassComment, &info)) != 0) {
            result = NtStatusToApiStatus(status);
        }
    }
    if (result == 0 && level == 2) {
        SAMPR_GROUP_INFO_BUFFER info{};
        info.Attributes = rec->grpi2_attributes;
        status = C_SamSetInformationGroup(group, kClassAttributes, &info);
        if (status != 0)
            result = NtStatusToApiStatus(status);
    }
    // The new group goes again when a later step failed; the deletion consumes the handle.
    if (result != 0 && C_SamDeleteGroup(group) == 0)
        group = nullptr;
    if (group)
        C_SamCloseHandle(group);
    UaspCloseDomain(domain);
    return result;
}

uint32_t GrouppChangeMember(const char *server, const char *group_name, const char *user, int add) {
    SAMPR_HANDLE domain = nullptr, group = nullptr;
    uint32_t result = UaspOpenDomain(server, kDomainLookup, 1, &domain, nullptr);
    if (result != 0)
        return result;
    result = GrouppOpenGroup(domain, add ? kGroupAddMember : kGroupRemoveMember, group_name, &group,
                             nullptr);
    uint32_t rid = 0;
    if (result == 0)
        result = UserpOpenUser(domain, 0, user, nullptr, &rid);
    if (result == 0) {
        NTSTATUS status = 0;
        if (add) {
            status = C_SamAddMemberToGroup(group, rid, 7);
            if (status == kAttributesRefused)
                status = C_SamAddMemberToGroup(group, rid, 6);
        } else {
            status = C_SamRemoveMemberFromGroup(group, rid);
        }
        if (status != 0)
            result = NtStatusToApiStatus(status);
    }
    if (group)
        C_SamCloseHandle(group);
    UaspCloseDomain(domain);
    return result;
}

uint32_t NetGroupAddUser32(const char *server, const char *group, const char *user) {
    return GrouppChangeMember(server, group, user, 1);
}

uint32_t NetGroupDelUser32(const char *server, const char *group, const char *user) {
    return GrouppChangeMember(server, group, user, 0);
}

uint32_t GrouppSetUsers(const char *server, const char *name, uint32_t level, const void *buffer,
                        uint32_t count, int delete_group) {
    if (level > 1)
        return kInvalidLevel;
    if (count && !buffer)
        return kBadParameter;
    size_t size = level == 0 ? sizeof(GROUP_USERS_INFO_0) : sizeof(GROUP_USERS_INFO_1);
    auto record = [&](uint32_t i) {
        return reinterpret_cast<const GROUP_USERS_INFO_1 *>(static_cast<const uint8_t *>(buffer) +
                                                            i * size);
    };
    std::vector<MBSCHAR_STRING> given(count);
    for (uint32_t i = 0; i < count; i++)
        if (!record(i)->grui1_name || !Counted(record(i)->grui1_name, &given[i]))
            return kBadParameter;
    SAMPR_HANDLE domain = nullptr, group = nullptr;
    uint32_t result = UaspOpenDomain(server, kDomainLookup, 1, &domain, nullptr);
    if (result != 0)
        return result;
    result = GrouppOpenGroup(domain, delete_group ? 0x1001D : 0x1D, name, &group, nullptr);
    // Level 0 members take the group's own bit 0x1 with 6.
    uint32_t default_attributes = 7;
    if (result == 0 && level == 0) {
        SAMPR_GROUP_INFO_BUFFER *info = nullptr;
        NTSTATUS status = C_SamQueryInformationGroup(group, kClassGeneral, &info);
        if (NT_ERROR(status))
            result = NtStatusToApiStatus(status);
        else if (!info)
            result = kInternal;
        else
            default_attributes = (info->General.Attributes & 1) | 6;
        FreeGroupInfo(info, kClassGeneral);
    }
    enum Action { kAdd, kRemove, kChange, kNothing };
    struct Node {
        uint32_t rid;
        Action action;
        bool done;
        uint32_t new_attributes, old_attributes;
    };
    std::vector<Node> list; // sorted by relative id
    auto find = [&](uint32_t rid) {
        return std::lower_bound(list.begin(), list.end(), rid,
                                [](const Node &n, uint32_t r) { return n.rid < r; });
    };
    if (result == 0 && count) {
        uint32_t *rids = nullptr, *uses = nullptr;
        NTSTATUS status = C_SamLookupNamesInDomain(domain, count, given.data(), &rids, &uses);
        if (status == STATUS_NONE_MAPPED || status == 0x107)
            result = kNoSuchUser;
        else if (NT_ERROR(status))
            result = NtStatusToApiStatus(status);
        else if (!rids || !uses)
            result = kInternal;
        for (uint32_t i = 0; result == 0 && i < count; i++) {
            if (uses[i] != kUseUser) {
                result = kNoSuchUser;
                break;
            }
            auto at = find(rids[i]);
            if (at != list.end() && at->rid == rids[i])
                continue;
            uint32_t attributes = level == 1 ? record(i)->grui1_attributes : default_attributes;
            list.insert(at, Node{rids[i], kAdd, false, attributes, 0});
        }
        C_SamFreeMemory(rids);
        C_SamFreeMemory(uses);
    }
    if (result == 0) {
        uint32_t *rids = nullptr, *attributes = nullptr, *uses = nullptr, n = 0;
        MBSCHAR_STRING *names = nullptr;
        result = ReadMembers(domain, group, &rids, &attributes, &n, &names, &uses);
        for (uint32_t i = 0; result == 0 && i < n; i++) {
            if (uses[i] != kUseUser)
                continue; // members that are no users are left alone
            auto at = find(rids[i]);
            if (at == list.end() || at->rid != rids[i]) {
                list.insert(at, Node{rids[i], kRemove, false, 0, attributes[i]});
                continue;
            }
            if (at->action != kAdd) {
                result = kInternal;
                break;
            }
            if (level == 1 && at->new_attributes != attributes[i]) {
                at->action = kChange;
                at->old_attributes = attributes[i];
            } else {
                at->action = kNothing;
            }
        }
        C_SamFreeMemory(rids);
        C_SamFreeMemory(attributes);
        FreeLookedUpNames(names, names ? n : 0);
        C_SamFreeMemory(uses);
    }
    for (int pass = 0; pass < 2 && result == 0; pass++)
        for (Node &n : list) {
            if (n.action == kNothing || (n.action == kAdd) != (pass == 0))
                continue;
            NTSTATUS status = n.action == kAdd
                                  ? C_SamAddMemberToGroup(group, n.rid, n.new_attributes)
                              : n.action == kRemove
                                  ? C_SamRemoveMemberFromGroup(group, n.rid)
                                  : C_SamSetMemberAttributesOfGroup(group, n.rid, n.new_attributes);
            if (status != 0) {
                result = NtStatusToApiStatus(status);
                break;
            }
            n.done = true;
        }
    if (result == 0 && delete_group) {
        NTSTATUS status = C_SamDeleteGroup(group);
        if (status == 0)
            group = nullptr;
        else
            result = NtStatusToApiStatus(status);
    }
    if (result != 0 && group) {
        for (const Node &n : list) {
            if (!n.done)
                continue;
            if (n.action == kAdd)
                C_SamRemoveMemberFromGroup(group, n.rid);
            else if (n.action == kRemove)
                C_SamAddMemberToGroup(group, n.rid, n.old_attributes);
            else
                C_SamSetMemberAttributesOfGroup(group, n.rid, n.old_attributes);
        }
    }
    if (group)
        C_SamCloseHandle(group);
    UaspCloseDomain(domain);
    return result;
}

uint32_t NetGroupSetUsers32(const char *server, const char *name, uint32_t level,
                            const void *buffer, uint32_t count) {
    return GrouppSetUsers(server, name, level, buffer, count, 0);
}

uint32_t NetGroupDel32(const char *server, const char *name) {
    return GrouppSetUsers(server, name, 0, nullptr, 0, 1);
}

uint32_t NetGroupGetInfo32(const char *server, const char *name, uint32_t level, void **buffer) {
    if (!buffer)
        return kBadParameter;
    *buffer = nullptr;
    if (level > 2)
        return kInvalidLevel;
    SAMPR_HANDLE domain = nullptr;
    uint32_t result = UaspOpenDomain(server, kDomainLookup, 1, &domain, nullptr);
    uint32_t rid = 0;
    if (result == 0)
        result = GrouppOpenGroup(domain, 0, name, nullptr, &rid);
    if (result == 0)
        result = GrouppGetInfo(domain, rid, level, buffer);
    UaspCloseDomain(domain);
    return result;
}

uint32_t NetGroupSetInfo32(const char *server, const char *name, uint32_t level, const void *buffer,
                           uint32_t *parm_err) {
    if (parm_err)
        *parm_err = 0;
    if (level > 2 && level != 1002 && level != 1005)
        return kInvalidLevel;
    if (!buffer)
        return kBadParameter;
    SAMPR_HANDLE domain = nullptr, group = nullptr;
    uint32_t result = UaspOpenDomain(server, kDomainLookup, 1, &domain, nullptr);
    if (result == 0)
        result = GrouppOpenGroup(domain, kGroupRead | kGroupWrite, name, &group, nullptr);
    if (result != 0) {
        UaspCloseDomain(domain);
        return result;
    }
    auto *rec = static_cast<const GROUP_INFO_2 *>(buffer);
    const char *new_name = level == 0 ? rec->grpi2_name : nullptr;
    const char *comment = level == 1 || level == 2 ? rec->grpi2_comment
                          : level == 1002
                              ? static_cast<const GROUP_INFO_1002 *>(buffer)->grpi1002_comment
                              : nullptr;
    bool set_attributes = level == 2 || level == 1005;
    uint32_t attributes = level == 2 ? rec->grpi2_attributes
                          : level == 1005
                              ? static_cast<const GROUP_INFO_1005 *>(buffer)->grpi1005_attributes
                              : 0;
    auto write = [&](uint32_t info_class, SAMPR_GROUP_INFO_BUFFER &info, uint32_t index) {
        NTSTATUS status = C_SamSetInformationGroup(group, info_class, &info);
        if (status != 0) {
            result = NtStatusToApiStatus(status);
            if (parm_err)
                *parm_err = index;
        }
    };
    if (new_name) {
        SAMPR_GROUP_INFO_BUFFER info{};
        if (!Counted(new_name, &info.Name))
            result = kBadParameter;
        else
            write(kClassName, info, 1);
    }
    if (result == 0 && set_attributes) {
        SAMPR_GROUP_INFO_BUFFER info{};
        info.Attributes = attributes;
        write(kClassAttributes, info, 3);
    }
    if (result == 0 && comment) {
        SAMPR_GROUP_INFO_BUFFER info{};
        if (!Counted(comment, &info.AdminComment))
            result = kBadParameter;
        else
            write(kClassComment, info, 2);
    }
    C_SamCloseHandle(group);
    UaspCloseDomain(domain);
    return result;
}

uint32_t NetGroupEnum32(const char *server, uint32_t level, void **buffer, uint32_t pref_max,
                        uint32_t *entries_read, uint32_t *total_entries, uintptr_t *resume_handle) {
    if (!buffer || !entries_read || !total_entries)
        return kBadParameter;
    *buffer = nullptr;
    *entries_read = *total_entries = 0;
    if (level > 2)
        return kInvalidLevel;
    GroupContext *c = resume_handle ? reinterpret_cast<GroupContext *>(*resume_handle) : nullptr;
    if (resume_handle)
        *resume_handle = 0;
    uint32_t result = 0;
    if (!c) {
        c = static_cast<GroupContext *>(lmcalloc(1, sizeof(GroupContext)));
        if (!c)
            return 8;
        c->display = true;
        result = UaspOpenDomain(server, kDomainList, 1, &c->domain, nullptr);
        if (result == 0) {
            VOR_SAMPR_DOMAIN_INFO_BUFFER *general = nullptr;
            NTSTATUS status = C_SamQueryInformationDomain(c->domain, 2, &general);
            if (NT_ERROR(status))
                result = NtStatusToApiStatus(status);
            else if (!general)
                result = kInternal;
            else
                c->remaining = general->General.GroupCount;
            if (general)
                SamIFree_VOR_SAMPR_DOMAIN_INFO_BUFFER(general, 2);
        }
        if (result != 0) {
            FreeContext(c);
            return result;
        }
    }
    BUFFER_DESCRIPTOR d{};
    uint32_t read = 0;
    while (result == 0) {
        if (c->position >= c->count) {
            if (c->done)
                break;
            result = NextBatch(c, pref_max);
            continue;
        }
        uint32_t i = c->position;
        if (c->display_batch) {
            const SAMPR_DOMAIN_DISPLAY_GROUP &e = c->display_batch[i];
            result = PackGroup(level, pref_max, 0, e.AccountName, e.AdminComment, e.Rid,
                               e.Attributes, &d);
        } else if (level == 0) {
            MBSCHAR_STRING none{0, 0, nullptr};
            result = PackGroup(0, pref_max, 0, c->batch[i].Name, none, 0, 0, &d);
        } else {
            void *info = nullptr;
            result = GrouppGetInfo(c->domain, c->batch[i].RelativeId, level, &info);
            if (result == 0) {
                auto *g = static_cast<GROUP_INFO_2 *>(info);
                MBSCHAR_STRING n, cm;
                if (!Counted(g->grpi2_name, &n) || !Counted(g->grpi2_comment, &cm))
                    result = kInternal;
                else
                    result = PackGroup(level, pref_max, 0, n, cm, c->batch[i].RelativeId,
                                       level == 2 ? g->grpi2_attributes : 0, &d);
            }
            lmfree(info);
        }
        if (result != 0)
            break;
        read++;
        c->position++;
        if (c->remaining)
            c->remaining--;
    }
    result =
        HandOverPage(result, d, read, read + c->remaining, buffer, entries_read, total_entries);
    if (result == kMoreData && resume_handle)
        *resume_handle = reinterpret_cast<uintptr_t>(c);
    else
        FreeContext(c);
    return result;
}

uint32_t NetGroupGetUsers32(const char *server, const char *name, uint32_t level, void **buffer,
                            uint32_t pref_max, uint32_t *entries_read, uint32_t *total_entries,
                            uintptr_t *resume_handle) {
    if (!buffer || !entries_read || !total_entries)
        return kBadParameter;
    *buffer = nullptr;
    *entries_read = *total_entries = 0;
    if (level > 1)
        return kInvalidLevel;
    size_t size = level == 0 ? sizeof(GROUP_USERS_INFO_0) : sizeof(GROUP_USERS_INFO_1);
    MemberContext *c = resume_handle ? reinterpret_cast<MemberContext *>(*resume_handle) : nullptr;
    if (resume_handle)
        *resume_handle = 0;
    uint32_t result = 0;
    if (!c) {
        c = static_cast<MemberContext *>(lmcalloc(1, sizeof(MemberContext)));
        if (!c)
            return 8;
        result = UaspOpenDomain(server, kDomainLookup, 1, &c->domain, nullptr);
        if (result == 0)
            result = GrouppOpenGroup(c->domain, kGroupListMembers, name, &c->group, nullptr);
        if (result == 0)
            result = ReadMembers(c->domain, c->group, &c->rids, &c->attributes, &c->count,
                                 &c->names, &c->uses);
        if (result != 0) {
            FreeMembers(c);
            return result;
        }
    }
    BUFFER_DESCRIPTOR d{};
    uint32_t read = 0;
    for (; result == 0 && c->position < c->count; c->position++) {
        uint32_t i = c->position;
        if (c->uses[i] != kUseUser)
            continue; // no user (any more): left out, not counted
        const MBSCHAR_STRING &n = c->names[i];
        if (!GoodString(n) || n.Length == 0) {
            result = kInternal;
            break;
        }
        result = NetpAllocateEnumBuffer(&d, 0, pref_max, static_cast<uint32_t>(size) + n.Length + 1,
                                        MemberRelocationRoutine, level);
        if (result != 0)
            break;
        auto *r = reinterpret_cast<GROUP_USERS_INFO_1 *>(d.FixedDataEnd);
        d.FixedDataEnd += size;
        if (!NetpCopyStringToBuffer(n.Buffer, n.Length, d.FixedDataEnd, &d.EndOfVariableData,
                                    &r->grui1_name)) {
            result = kInternal;
            break;
        }
        if (level == 1)
            r->grui1_attributes = c->attributes[i];
        read++;
    }
    result = HandOverPage(result, d, read, c->count + read - c->position, buffer, entries_read,
                          total_entries);
    if (result == kMoreData && resume_handle)
        *resume_handle = reinterpret_cast<uintptr_t>(c);
    else
        FreeMembers(c);
    return result;
}

} // extern "C"
