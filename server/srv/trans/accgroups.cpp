// The user accounts layer: a user's global groups and the global groups with their members.
#include "accpriv.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "core/alloc.h"
#include "core/ntstatus.h"
#include "ledger/sam.h"

// ---- A user's global groups ---------------------------------------------------------------

namespace {

// One group of a membership replacement.
enum GroupStep { STEP_ADD, STEP_KEEP, STEP_CHANGE, STEP_REMOVE };
struct GroupEntry {
    uint32_t rid;
    uint32_t attributes; // to give (add, change)
    uint32_t old;        // held before (change, remove)
    GroupStep step;
    bool done;
    SAMPR_HANDLE handle;
};

int by_rid(const void *a, const void *b) {
    uint32_t x = static_cast<const GroupEntry *>(a)->rid,
             y = static_cast<const GroupEntry *>(b)->rid;
    return x < y ? -1 : x > y;
}

constexpr NTSTATUS kMemberRefused = 0xC00000A4;

} // namespace

int acc_usersetgroups(const char *name, int level, const char *const *groups,
                      const uint32_t *attributes, uint32_t count) {
    if (level != 0 && level != 1)
        return 124;
    SAMPR_HANDLE account = nullptr, user = nullptr;
    SAMPR_GET_GROUPS_BUFFER *current = nullptr;
    uint32_t urid = 0, n = 0;
    int st = acc_opendomain(nullptr, DOMAIN_LOOKUP, ACC_ACCOUNT, &account, nullptr);
    if (st == 0)
        st = acc_finduser(account, USER_LIST_GROUPS, name, &user, &urid);
    NTSTATUS s = 0;
    if (st == 0 && (s = VorSamrGetGroupsForUser(user, &current)) != 0)
        st = int(NtStatusToApiStatus(s));
    uint32_t ncur = current ? current->MembershipCount : 0;
    GroupEntry *list = nullptr;
    if (st == 0) {
        list = static_cast<GroupEntry *>(lmcalloc(size_t(count) + ncur + 1, sizeof(GroupEntry)));
        if (!list)
            st = 8;
    }
    // The requested groups, sorted by relative id without duplicates.
    for (uint32_t i = 0; st == 0 && i < count; i++) {
        uint32_t rid = 0;
        st = acc_findgroup(account, 0, groups[i], nullptr, &rid);
        if (st == 0)
            list[n++] =
                GroupEntry{rid, level == 1 ? attributes[i] : 7u, 0, STEP_ADD, false, nullptr};
    }
    if (st == 0 && n) {
        qsort(list, n, sizeof(GroupEntry), by_rid);
        uint32_t k = 1;
        for (uint32_t i = 1; i < n; i++)
            if (list[i].rid != list[k - 1].rid)
                list[k++] = list[i];
        n = k;
    }
    // What each current group becomes: kept, given other attributes, or removed.
    const uint32_t requested = n;
    for (uint32_t i = 0; st == 0 && i < ncur; i++) {
        const SAMPR_GROUP_MEMBERSHIP &g = current->Groups[i];
        GroupEntry *e = nullptr;
        for (uint32_t j = 0; j < requested && !e; j++)
            if (list[j].rid == g.RelativeId)
                e = &list[j];
        bool twice = false;
        for (uint32_t j = requested; j < n; j++)
            twice |= list[j].rid == g.RelativeId;
        if (twice || (e && e->step != STEP_ADD)) {
            st = 2140;
        } else if (e) {
            e->old = g.Attributes;
            e->step = level == 1 && e->attributes != g.Attributes ? STEP_CHANGE : STEP_KEEP;
        } else {
            list[n++] = GroupEntry{g.RelativeId, 0, g.Attributes, STEP_REMOVE, false, nullptr};
        }
    }
    for (uint32_t i = 0; st == 0 && i < n; i++) {
        if (list[i].step == STEP_KEEP)
            continue;
        s = VorSamrOpenGroup(account, GROUP_ADD_MEMBER | GROUP_REMOVE_MEMBER, list[i].rid,
                             &list[i].handle);
        if (s)
            st = int(NtStatusToApiStatus(s));
    }
    // Adds first, then removes and attribute changes.
    for (int pass = 0; st == 0 && pass < 2; pass++) {
        for (uint32_t i = 0; st == 0 && i < n; i++) {
            GroupEntry &e = list[i];
            if ((pass == 0) != (e.step == STEP_ADD) || e.step == STEP_KEEP)
                continue;
            if (e.step == STEP_ADD) {
                s = VorSamrAddMemberToGroup(e.handle, urid, e.attributes);
                if (s == kMemberRefused && level == 0)
                    s = VorSamrAddMemberToGroup(e.handle, urid, e.attributes = 6);
            } else if (e.step == STEP_REMOVE) {
                s = VorSamrRemoveMemberFromGroup(e.handle, urid);
            } else {
                s = VorSamrSetMemberAttributesOfGroup(e.handle, urid, e.attributes);
            }
            if (s)
                st = int(NtStatusToApiStatus(s));
            else
                e.done = true;
        }
    }
    // Undo what was done, in the reverse order.
    for (uint32_t i = n; st && i-- > 0;) {
        const GroupEntry &e = list[i];
        if (!e.done)
            continue;
        if (e.step == STEP_ADD)
            VorSamrRemoveMemberFromGroup(e.handle, urid);
        else if (e.step == STEP_REMOVE)
            VorSamrAddMemberToGroup(e.handle, urid, e.old);
        else
            VorSamrSetMemberAttributesOfGroup(e.handle, urid, e.old);
    }
    for (uint32_t i = 0; i < n; i++)
        if (list[i].handle)
            VorSamrCloseHandle(&list[i].handle);

    if (list)
        lmfree(list);
    free_groups(current);
    if (user)
        VorSamrCloseHandle(&user);
    if (account)
        VorSamrCloseHandle(&account);
    return st;
}

// ---- Global groups ------------------------------------------------------------------------

namespace {

void free_group_info(SAMPR_GROUP_INFO_BUFFER *b, uint32_t info_class) {
    if (!b)
        return;
    if (info_class == 1) {
        lmfree(b->General.Name.Buffer);
        lmfree(b->General.AdminComment.Buffer);
    } else if (info_class == 2 || info_class == 4) {
        lmfree(b->Name.Buffer);
    }
    lmfree(b);
}

void free_members(SAMPR_GET_MEMBERS_BUFFER *m) {
    if (m) {
        lmfree(m->Members);
        lmfree(m->Attributes);
        lmfree(m);
    }
}

bool reserved_group(const char *name) {
    static const char *const kReserved[] = {"users", "guests", "admins", "local"};
    for (const char *r : kReserved)
        if (strcasecmp(name, r) == 0)
            return true;
    return false;
}

// A group's name and comment (class 1), opened with read access from the account domain.
int group_info(SAMPR_HANDLE domain, uint32_t rid, SAMPR_GROUP_INFO_BUFFER **info) {
    SAMPR_HANDLE g = nullptr;
    NTSTATUS s = VorSamrOpenGroup(domain, GROUP_READ_INFORMATION, rid, &g);
    if (s == 0)
        s = VorSamrQueryInformationGroup(g, 1, info);
    if (g)
        VorSamrCloseHandle(&g);
    return s ? int(NtStatusToApiStatus(s)) : 0;
}

// Places the strings of one entry (the comment first, so that the name lies lowest) and writes
// their offsets; false, with nothing written, when the entry and its strings do not fit.
bool put_group(UserInfoBuffer *buf, size_t entry, const MBSCHAR_STRING &name,
               const MBSCHAR_STRING *comment) {
    const size_t lens[2] = {comment ? size_t(comment->Length) : 0, name.Length};
    size_t top = buf->top, bottom = buf->bottom + entry;
    for (int i = comment ? 0 : 1; i < 2; i++) {
        if (lens[i] + 1 > top || ((top - lens[i] - 1) & ~size_t(1)) < bottom)
            return false;
        top = (top - lens[i] - 1) & ~size_t(1);
    }
    unsigned char *rec = acc_recput(buf, entry);
    if (comment)
        put32(rec + 4,
              uint32_t(acc_strput(buf, comment->Buffer ? comment->Buffer : "", comment->Length)));
    put32(rec, uint32_t(acc_strput(buf, name.Buffer ? name.Buffer : "", name.Length)));
    return true;
}

// A buffer bounded by the caller's size rounded up to 4 (the allocation may be larger).
int bounded_buffer(UserInfoBuffer *buf, uint32_t bufsize) {
    const size_t limit = bufsize ? (size_t(bufsize) + 3) & ~size_t(3) : 4;
    int st = acc_bufinit(buf, limit);
    if (st == 0)
        buf->size = buf->top = limit;
    return st;
}

} // namespace

int acc_groupadd(int level, const GroupRecord *rec) {
    if (level != 0 && level != 1)
        return 124;
    if (!rec->name)
        return 87;
    if (reserved_group(rec->name))
        return 2234;
    SAMPR_HANDLE account = nullptr, builtin = nullptr, group = nullptr;
    int st = acc_opendomain(nullptr, DOMAIN_LOOKUP | DOMAIN_CREATE_GROUP, ACC_ACCOUNT, &account,
                            nullptr);
    if (st == 0)
        st = acc_opendomain(nullptr, DOMAIN_LOOKUP, ACC_BUILTIN, &builtin, nullptr);
    if (st == 0) {
        uint32_t r = 0, use = 0;
        NTSTATUS s = lookup_one(builtin, rec->name, &r, &use);
        if (s == 0)
            st = 2223;
        else if (s != kNoneMapped)
            st = int(NtStatusToApiStatus(s));
    }
    if (st == 0) {
        MBSCHAR_STRING n = mbs(rec->name);
        uint32_t rid = 0;
        NTSTATUS s =
            VorSamrCreateGroupInDomain(account, &n, SAM_DELETE | GROUP_WRITE_ACCOUNT, &group, &rid);
        if (s == 0 && level == 1 && rec->comment) {
            SAMPR_GROUP_INFO_BUFFER b{};
            b.AdminComment = mbs(rec->comment);
            s = VorSamrSetInformationGroup(group, 4, &b);
            if (s)
                VorSamrDeleteGroup(&group);
        }
        if (s)
            st = int(NtStatusToApiStatus(s));
    }
    if (group)
        VorSamrCloseHandle(&group);
    if (builtin)
        VorSamrCloseHandle(&builtin);
    if (account)
        VorSamrCloseHandle(&account);
    return st;
}

int acc_groupenum(int level, uint32_t bufsize, UserInfoBuffer *buf, uint32_t *count,
                  uint32_t *total) {
    buf->base = nullptr;
    buf->size = buf->top = buf->bottom = 0;
    *count = *total = 0;
    if (level != 0 && level != 1)
        return 124;
    const size_t entry = level == 0 ? 4 : 8;
    SAMPR_HANDLE account = nullptr;
    int st = acc_opendomain(nullptr, DOMAIN_LOOKUP | DOMAIN_LIST_ACCOUNTS | 0x4, ACC_ACCOUNT,
                            &account, nullptr);
    if (st == 0)
        st = bounded_buffer(buf, bufsize);
    uint32_t remaining = 0;
    if (st == 0) {
        VOR_SAMPR_DOMAIN_INFO_BUFFER *d = nullptr;
        NTSTATUS s = VorSamrQueryInformationDomain(account, 2, &d);
        if (s == 0)
            remaining = d->General.GroupCount;
        else
            st = int(NtStatusToApiStatus(s));
        SamIFree_VOR_SAMPR_DOMAIN_INFO_BUFFER(d, 2);
    }
    // Batches from the start of the domain each request; the total is what was packed plus
    // what is left, however the count of the domain and the batches disagree.
    int result = 0;
    uint32_t key = 0;
    bool finished = false;
    while (st == 0 && result != 234 && !finished) {
        SAMPR_ENUMERATION_BUFFER *b = nullptr;
        uint32_t n = 0;
        NTSTATUS s = VorSamrEnumerateGroupsInDomain(account, &key, &b, uint32_t(buf->size), &n);
        if (s != 0 && s != kMoreEntries && s != kNoMoreEntries) {
            st = int(NtStatusToApiStatus(s));
            free_batch(b);
            break;
        }
        uint32_t got = b ? b->EntriesRead : 0;
        finished = s != kMoreEntries || got == 0;
        if (remaining < got)
            remaining = got;
        for (uint32_t i = 0; st == 0 && i < got; i++) {
            const SAMPR_RID_ENUMERATION &e = b->Buffer[i];
            SAMPR_GROUP_INFO_BUFFER *info = nullptr;
            if (level == 1)
                st = group_info(account, e.RelativeId, &info);
            if (st == 0 &&
                !put_group(buf, entry, e.Name, level == 1 ? &info->General.AdminComment : nullptr))
                result = 234;
            free_group_info(info, 1);
            if (st || result)
                break;
            ++*count;
            remaining--;
        }
        free_batch(b);
    }
    if (st == 0) {
        *total = *count + remaining;
        st = result;
    } else {
        acc_buffree(buf);
        *count = 0;
    }
    if (account)
        VorSamrCloseHandle(&account);
    return st;
}

int acc_groupgetinfo(const char *name, int level, UserInfoBuffer *buf) {
    buf->base = nullptr;
    buf->size = buf->top = buf->bottom = 0;
    if (level != 0 && level != 1)
        return 124;
    SAMPR_HANDLE account = nullptr;
    SAMPR_GROUP_INFO_BUFFER *info = nullptr;
    uint32_t rid = 0;
    int st = acc_opendomain(nullptr, DOMAIN_LOOKUP, ACC_ACCOUNT, &account, nullptr);
    if (st == 0)
        st = acc_findgroup(account, 0, name, nullptr, &rid);
    if (st == 0)
        st = group_info(account, rid, &info);
    if (st == 0) {
        const MBSCHAR_STRING &n = info->General.Name, &c = info->General.AdminComment;
        size_t room = level == 0 ? n.Length + 5 : n.Length + c.Length + 14;
        st = acc_bufinit(buf, (room + 1) & ~size_t(1));
        if (st == 0 && !put_group(buf, level == 0 ? 4 : 8, n, level == 1 ? &c : nullptr))
            st = 8;
    }
    if (st)
        acc_buffree(buf);
    free_group_info(info, 1);
    if (account)
        VorSamrCloseHandle(&account);
    return st;
}

int acc_groupsetinfo(const char *name, int level, const GroupRecord *rec) {
    const char *value = level == 0 ? rec->name : rec->comment;
    if (level != 0 && level != 1 && level != 1002)
        return 124;
    SAMPR_HANDLE account = nullptr, group = nullptr;
    int st = acc_opendomain(nullptr, DOMAIN_LOOKUP, ACC_ACCOUNT, &account, nullptr);
    if (st == 0)
        st = acc_findgroup(account, GROUP_READ_INFORMATION | GROUP_WRITE_ACCOUNT, name, &group,
                           nullptr);
    if (st == 0 && value) {
        SAMPR_GROUP_INFO_BUFFER b{};
        b.Name = mbs(value); // the name and the comment share the union's first member
        NTSTATUS s = VorSamrSetInformationGroup(group, level == 0 ? 2 : 4, &b);
        if (s)
            st = int(NtStatusToApiStatus(s));
    }
    if (group)
        VorSamrCloseHandle(&group);
    if (account)
        VorSamrCloseHandle(&account);
    return st;
}

int acc_groupmember(const char *group_name, const char *user_name, int add) {
    SAMPR_HANDLE account = nullptr, group = nullptr;
    int st = acc_opendomain(nullptr, DOMAIN_LOOKUP, ACC_ACCOUNT, &account, nullptr);
    if (st == 0)
        st = acc_findgroup(account, add ? GROUP_ADD_MEMBER : GROUP_REMOVE_MEMBER, group_name,
                           &group, nullptr);
    uint32_t rid = 0, use = 0;
    if (st == 0) {
        NTSTATUS s = lookup_one(account, user_name, &rid, &use);
        if (s == kNoneMapped || (s == 0 && use != SidTypeUser))
            st = 2221;
        else if (s)
            st = int(NtStatusToApiStatus(s));
    }
    if (st == 0) {
        NTSTATUS s;
        if (add) {
            s = VorSamrAddMemberToGroup(group, rid, 7);
            if (s == kMemberRefused)
                s = VorSamrAddMemberToGroup(group, rid, 6);
        } else {
            s = VorSamrRemoveMemberFromGroup(group, rid);
        }
        if (s)
            st = int(NtStatusToApiStatus(s));
    }
    if (group)
        VorSamrCloseHandle(&group);
    if (account)
        VorSamrCloseHandle(&account);
    return st;
}

namespace {

// The members of an open group that are users: relative ids, attributes and names. 2220 when
// the names of the members cannot be had, else the mapped status.
struct Members {
    SAMPR_GET_MEMBERS_BUFFER *ids = nullptr;
    SAMPR_RETURNED_USTRING_ARRAY names{};
    SAMPR_ULONG_ARRAY use{};
    ~Members() {
        free_members(ids);
        free_names(&names);
        lmfree(use.Element);
    }
    uint32_t size() const { return ids ? ids->MemberCount : 0; }
    bool user(uint32_t i) const { return i < use.Count && use.Element[i] == SidTypeUser; }
};

int members_of(SAMPR_HANDLE account, SAMPR_HANDLE group, Members *m, int unmapped) {
    NTSTATUS s = VorSamrGetMembersInGroup(group, &m->ids);
    if (s == 0 && m->size()) {
        s = VorSamrLookupIdsInDomain(account, m->size(), m->ids->Members, &m->names, &m->use);
        if (s == kNoneMapped)
            return unmapped;
        if (s == 0 && (m->names.Count < m->size() || m->use.Count < m->size()))
            s = 0xC0000001;
    }
    return s ? int(NtStatusToApiStatus(s)) : 0;
}

} // namespace

int acc_groupmembers(const char *name, int level, UserInfoBuffer *buf, uint32_t *count,
                     uint32_t *total) {
    buf->base = nullptr;
    buf->size = buf->top = buf->bottom = 0;
    *count = *total = 0;
    if (level != 0 && level != 1)
        return 124;
    const size_t entry = level == 0 ? 4 : 8;
    SAMPR_HANDLE account = nullptr, group = nullptr;
    Members m;
    int st = acc_opendomain(nullptr, DOMAIN_LOOKUP, ACC_ACCOUNT, &account, nullptr);
    if (st == 0)
        st = acc_findgroup(account, GROUP_LIST_MEMBERS, name, &group, nullptr);
    if (st == 0)
        st = members_of(account, group, &m, 2220);
    if (st == 0)
        st = acc_bufinit(buf, (entry + 22) * (m.size() + 1));
    for (uint32_t i = 0; st == 0 && i < m.size(); i++) {
        if (!m.user(i))
            continue;
        const MBSCHAR_STRING &n = m.names.Element[i];
        unsigned char *rec = acc_recput(buf, entry);
        long at = rec ? acc_strput(buf, n.Buffer ? n.Buffer : "", n.Length) : -1;
        if (at < 0) {
            st = 8;
            break;
        }
        put32(rec, uint32_t(at));
        if (level == 1)
            put32(rec + 4, m.ids->Attributes[i]);
        ++*count;
    }
    if (st == 0)
        *total = *count;
    else {
        acc_buffree(buf);
        *count = 0;
    }
    if (group)
        VorSamrCloseHandle(&group);
    if (account)
        VorSamrCloseHandle(&account);
    return st;
}

int acc_groupsetusers(const char *name, int level, const char *const *users,
                      const uint32_t *attributes, uint32_t count, int del) {
    if (level != 0 && level != 1)
        return 124;
    SAMPR_HANDLE account = nullptr, group = nullptr;
    const uint32_t access = 0x1D | (del ? SAM_DELETE : 0);
    int st = acc_opendomain(nullptr, DOMAIN_LOOKUP, ACC_ACCOUNT, &account, nullptr);
    if (st == 0)
        st = acc_findgroup(account, access, name, &group, nullptr);
    uint32_t base_attr = 7;
    if (st == 0 && level == 0) {
        SAMPR_GROUP_INFO_BUFFER *a = nullptr;
        NTSTATUS s = VorSamrQueryInformationGroup(group, 3, &a);
        if (s == 0)
            base_attr = (a->Attributes & 1) | 6;
        else
            st = int(NtStatusToApiStatus(s));
        free_group_info(a, 3);
    }
    Members m;
    if (st == 0)
        st = members_of(account, group, &m, 2140);
    GroupEntry *list = nullptr;
    if (st == 0) {
        list =
            static_cast<GroupEntry *>(lmcalloc(size_t(count) + m.size() + 1, sizeof(GroupEntry)));
        if (!list)
            st = 8;
    }
    // The requested users, sorted by relative id without duplicates.
    uint32_t n = 0;
    for (uint32_t i = 0; st == 0 && i < count; i++) {
        uint32_t rid = 0, use = 0;
        NTSTATUS s = lookup_one(account, users[i], &rid, &use);
        if (s == kNoneMapped || (s == 0 && use != SidTypeUser))
            st = 2221;
        else if (s)
            st = int(NtStatusToApiStatus(s));
        else
            list[n++] = GroupEntry{
                rid, level == 1 ? attributes[i] : base_attr, 0, STEP_ADD, false, nullptr};
    }
    if (st == 0 && n) {
        qsort(list, n, sizeof(GroupEntry), by_rid);
        uint32_t k = 1;
        for (uint32_t i = 1; i < n; i++)
            if (list[i].rid != list[k - 1].rid)
                list[k++] = list[i];
        n = k;
    }
    // What each current member becomes: kept, given other attributes, or removed.
    const uint32_t requested = n;
    for (uint32_t i = 0; st == 0 && i < m.size(); i++) {
        if (!m.user(i))
            continue;
        const uint32_t rid = m.ids->Members[i], held = m.ids->Attributes[i];
        GroupEntry *e = nullptr;
        for (uint32_t j = 0; j < requested && !e; j++)
            if (list[j].rid == rid)
                e = &list[j];
        bool twice = false;
        for (uint32_t j = requested; j < n; j++)
            twice |= list[j].rid == rid;
        if (twice || (e && e->step != STEP_ADD)) {
            st = 2140;
        } else if (e) {
            e->old = held;
            e->step = level == 1 && e->attributes != held ? STEP_CHANGE : STEP_KEEP;
        } else {
            list[n++] = GroupEntry{rid, 0, held, STEP_REMOVE, false, nullptr};
        }
    }
    // Adds first, then removes and attribute changes, then the group itself when deleting.
    NTSTATUS s = 0;
    for (int pass = 0; st == 0 && pass < 2; pass++) {
        for (uint32_t i = 0; st == 0 && i < n; i++) {
            GroupEntry &e = list[i];
            if ((pass == 0) != (e.step == STEP_ADD) || e.step == STEP_KEEP)
                continue;
            if (e.step == STEP_ADD)
                s = VorSamrAddMemberToGroup(group, e.rid, e.attributes);
            else if (e.step == STEP_REMOVE)
                s = VorSamrRemoveMemberFromGroup(group, e.rid);
            else
                s = VorSamrSetMemberAttributesOfGroup(group, e.rid, e.attributes);
            if (s)
                st = int(NtStatusToApiStatus(s));
            else
                e.done = true;
        }
    }
    if (st == 0 && del && (s = VorSamrDeleteGroup(&group)) != 0)
        st = int(NtStatusToApiStatus(s));
    // Undo what was done, in the reverse order.
    for (uint32_t i = n; st && group && i-- > 0;) {
        const GroupEntry &e = list[i];
        if (!e.done)
            continue;
        if (e.step == STEP_ADD)
            VorSamrRemoveMemberFromGroup(group, e.rid);
        else if (e.step == STEP_REMOVE)
            VorSamrAddMemberToGroup(group, e.rid, e.old);
        else
            VorSamrSetMemberAttributesOfGroup(group, e.rid, e.old);
    }
    lmfree(list);
    if (group)
        VorSamrCloseHandle(&group);
    if (account)
        VorSamrCloseHandle(&account);
    return st;
}
