// Global groups of the account domain: open, information, delete, and the membership kept on
// both sides (the group's member RIDs and each user's group entries) with the administrator and
// operator counts that follow from it.
#include <string.h>

#include <algorithm>

#include "samp.h"

using namespace ledger;

namespace ledger {

NTSTATUS open_account(SAMPR_HANDLE domain, uint32_t type, uint32_t access, uint32_t rid,
                      SAMPR_HANDLE *out) {
    HandleInfo hi;
    NTSTATUS s = begin(domain, HANDLE_DOMAIN, 0, hi);
    if (s)
        return s;
    if (!out)
        return kInvalidParameter;
    *out = nullptr;
    NTSTATUS missing = type == SampUserObjectType    ? kNoSuchUser
                       : type == SampGroupObjectType ? kNoSuchGroup
                                                     : kNoSuchAlias;
    StoreLock lk(false);
    if ((s = lk.status()) != 0)
        return s;
    Obj o;
    if (rid == 0 || load(hi.domain, rid, type, o) != 0)
        return missing;
    return open_child(hi, kind_of_type(type), hi.domain, rid, o.vals[0], access, out, nullptr);
}

NTSTATUS remove_from_aliases(uint32_t domain, const Bytes &sid, bool *changed) {
    NTSTATUS s;
    for (uint32_t a : alias_rids_of(domain, (PSID)sid.data())) {
        Obj al;
        if (load(domain, a, SampAliasObjectType, al) == 0) {
            std::vector<Bytes> m = sids_of(al.vals[SAMP_ALIAS_ATTR_MEMBERS]);
            m.erase(std::remove(m.begin(), m.end(), sid), m.end());
            put_sids(al, SAMP_ALIAS_ATTR_MEMBERS, m);
            if ((s = al.save()) != 0)
                return s;
        }
        if ((s = membership_remove(domain, sid, a)) != 0)
            return s;
        if (changed)
            *changed = true;
    }
    return 0;
}

} // namespace ledger

namespace {

bool attributes_ok(uint32_t attributes, uint32_t group_attributes) {
    return !(attributes & ~7u) && (attributes & 1u) == (group_attributes & 1u);
}

NTSTATUS group_delta(uint32_t type, const Obj &g) {
    Delta d;
    d.type = type;
    d.rid = g.id;
    d.name = g.text(SAMP_GROUP_ATTR_NAME);
    return commit(FILE_ACCOUNT, d);
}

// The group of a handle and the user it names as a member.
NTSTATUS group_and_user(const HandleInfo &hi, uint32_t rid, Obj &g, Obj &u) {
    NTSTATUS s = load_handle_object(hi, g);
    if (s)
        return s;
    if (load(FILE_ACCOUNT, rid, SampUserObjectType, u) != 0)
        return kNoSuchMember;
    return 0;
}

} // namespace

extern "C" {

NTSTATUS VorSamrOpenGroup(SAMPR_HANDLE domain, uint32_t access, uint32_t rid, SAMPR_HANDLE *group) {
    return open_account(domain, SampGroupObjectType, access, rid, group);
}

NTSTATUS VorSamrQueryInformationGroup(SAMPR_HANDLE group, uint32_t c,
                                      SAMPR_GROUP_INFO_BUFFER **out) {
    HandleInfo hi;
    NTSTATUS s = begin(group, HANDLE_GROUP, GROUP_READ_INFORMATION, hi);
    if (s)
        return s;
    if (!out)
        return kInvalidParameter;
    *out = nullptr;
    if (c < 1 || c > 4)
        return kInvalidInfoClass;
    StoreLock lk(false);
    if ((s = lk.status()) != 0)
        return s;
    Obj g;
    if ((s = load_handle_object(hi, g)) != 0)
        return s;
    SAMPR_GROUP_INFO_BUFFER *b = static_cast<SAMPR_GROUP_INFO_BUFFER *>(lmcalloc(1, sizeof *b));
    if (!b)
        return kNoMemory;
    bool ok = true;
    switch (c) {
    case 1:
        b->General.Attributes = g.u32(SAMP_GROUP_ATTRIBUTES);
        b->General.MemberCount = (uint32_t)rids_of(g.vals[SAMP_GROUP_ATTR_MEMBERS], 4).size();
        ok = dup_string(b->General.Name, g.text(SAMP_GROUP_ATTR_NAME));
        if (!dup_string(b->General.AdminComment, g.text(SAMP_GROUP_ATTR_COMMENT))) {
            lmfree(b->General.Name.Buffer);
            ok = false;
        }
        break;
    case 2:
        ok = dup_string(b->Name, g.text(SAMP_GROUP_ATTR_NAME));
        break;
    case 3:
        b->Attributes = g.u32(SAMP_GROUP_ATTRIBUTES);
        break;
    case 4:
        ok = dup_string(b->AdminComment, g.text(SAMP_GROUP_ATTR_COMMENT));
        break;
    }
    if (!ok) {
        lmfree(b);
        return kNoMemory;
    }
    *out = b;
    return 0;
}

NTSTATUS VorSamrSetInformationGroup(SAMPR_HANDLE group, uint32_t c,
                                    const SAMPR_GROUP_INFO_BUFFER *b) {
    HandleInfo hi;
    NTSTATUS s = begin(group, HANDLE_GROUP, GROUP_WRITE_ACCOUNT, hi);
    if (s)
        return s;
    if (c < 1 || c > 4)
        return kInvalidInfoClass;
    if (!b)
        return kInvalidParameter;
    const MBSCHAR_STRING *name = c == 1 ? &b->General.Name : c == 2 ? &b->Name : nullptr;
    const MBSCHAR_STRING *comment = c == 1   ? &b->General.AdminComment
                                    : c == 4 ? &b->AdminComment
                                             : nullptr;
    if (name && (s = check_name(name)) != 0)
        return s;
    if (comment && (comment->Length > SAMP_MAX_NAME || (comment->Length && !comment->Buffer)))
        return kInvalidParameter;
    if (c == 3 && (b->Attributes & ~7u))
        return kInvalidGroupAttributes;
    StoreLock lk(true);
    if ((s = lk.status()) != 0)
        return s;
    Obj g;
    if ((s = load_handle_object(hi, g)) != 0)
        return s;
    uint32_t delta = DELTA_GROUP;
    std::string old = g.text(SAMP_GROUP_ATTR_NAME);
    if (name) {
        if ((s = name_free(FILE_ACCOUNT, *name, g.id)) != 0)
            return s;
        g.set_text(SAMP_GROUP_ATTR_NAME, *name);
        if (g.text(SAMP_GROUP_ATTR_NAME) != old)
            delta = DELTA_RENAME_GROUP;
    }
    if (comment)
        g.set_text(SAMP_GROUP_ATTR_COMMENT, *comment);
    if (c == 1 || c == 3)
        g.put32(SAMP_GROUP_ATTRIBUTES, c == 1 ? b->General.Attributes & 7u : b->Attributes);
    if ((s = g.save()) != 0)
        return s;
    if (delta == DELTA_RENAME_GROUP) {
        MBSCHAR_STRING on{(uint16_t)old.size(), (uint16_t)old.size(), old.data()};
        SampDeleteRidOrIidByNameOrSid(FILE_ACCOUNT, &on, nullptr, SampGroupObjectType);
        std::string nn = g.text(SAMP_GROUP_ATTR_NAME);
        MBSCHAR_STRING n{(uint16_t)nn.size(), (uint16_t)nn.size(), nn.data()};
        if ((s = SampAddRidOrIidByNameOrSid(FILE_ACCOUNT, &n, nullptr, SampGroupObjectType,
                                            g.id)) != 0)
            return s;
    }
    if (name || comment) {
        if ((s = reenter(g)) != 0)
            return s;
    }
    return group_delta(delta, g);
}

NTSTATUS VorSamrAddMemberToGroup(SAMPR_HANDLE group, uint32_t rid, uint32_t attributes) {
    HandleInfo hi;
    NTSTATUS s = begin(group, HANDLE_GROUP, GROUP_ADD_MEMBER, hi);
    if (s)
        return s;
    StoreLock lk(true);
    if ((s = lk.status()) != 0)
        return s;
    Obj g, u;
    if ((s = group_and_user(hi, rid, g, u)) != 0)
        return s;
    if (!attributes_ok(attributes, g.u32(SAMP_GROUP_ATTRIBUTES)))
        return kInvalidGroupAttributes;
    std::vector<uint32_t> m = rids_of(g.vals[SAMP_GROUP_ATTR_MEMBERS], 4);
    if (std::find(m.begin(), m.end(), rid) != m.end())
        return kMemberInGroup;
    // The stored list is in RID order: the new member goes to its place in it.
    if (std::is_sorted(m.begin(), m.end()))
        m.insert(std::lower_bound(m.begin(), m.end(), rid), rid);
    else
        m.push_back(rid);
    put_rids(g, SAMP_GROUP_ATTR_MEMBERS, m);
    std::vector<RidAttr> ug = groups_of(u);
    ug.erase(std::remove_if(ug.begin(), ug.end(), [&](const RidAttr &x) { return x.rid == g.id; }),
             ug.end());
    ug.push_back({g.id, attributes});
    put_groups(u, ug);
    if ((s = g.save()) != 0 || (s = u.save()) != 0 || (s = recount(rid)) != 0)
        return s;
    return group_delta(DELTA_GROUP_MEMBERSHIP, g);
}

NTSTATUS VorSamrRemoveMemberFromGroup(SAMPR_HANDLE group, uint32_t rid) {
    HandleInfo hi;
    NTSTATUS s = begin(group, HANDLE_GROUP, GROUP_REMOVE_MEMBER, hi);
    if (s)
        return s;
    StoreLock lk(true);
    if ((s = lk.status()) != 0)
        return s;
    Obj g, u;
    if ((s = group_and_user(hi, rid, g, u)) != 0)
        return s;
    std::vector<uint32_t> m = rids_of(g.vals[SAMP_GROUP_ATTR_MEMBERS], 4);
    auto it = std::find(m.begin(), m.end(), rid);
    if (it == m.end())
        return kMemberNotInGroup;
    if (u.u32(SAMP_USER_PRIMARY_GROUP) == g.id)
        return 0xC0000127; // the member's primary group
    m.erase(it);
    put_rids(g, SAMP_GROUP_ATTR_MEMBERS, m);
    std::vector<RidAttr> ug = groups_of(u);
    ug.erase(std::remove_if(ug.begin(), ug.end(), [&](const RidAttr &x) { return x.rid == g.id; }),
             ug.end());
    put_groups(u, ug);
    if ((s = g.save()) != 0 || (s = u.save()) != 0 || (s = recount(rid)) != 0)
        return s;
    return group_delta(DELTA_GROUP_MEMBERSHIP, g);
}

NTSTATUS VorSamrSetMemberAttributesOfGroup(SAMPR_HANDLE group, uint32_t rid, uint32_t attributes) {
    HandleInfo hi;
    NTSTATUS s = begin(group, HANDLE_GROUP, GROUP_ADD_MEMBER, hi);
    if (s)
        return s;
    StoreLock lk(true);
    if ((s = lk.status()) != 0)
        return s;
    Obj g, u;
    if ((s = group_and_user(hi, rid, g, u)) != 0)
        return s;
    if (!attributes_ok(attributes, g.u32(SAMP_GROUP_ATTRIBUTES)))
        return kInvalidGroupAttributes;
    std::vector<uint32_t> m = rids_of(g.vals[SAMP_GROUP_ATTR_MEMBERS], 4);
    if (std::find(m.begin(), m.end(), rid) == m.end())
        return kMemberNotInGroup;
    std::vector<RidAttr> ug = groups_of(u);
    for (RidAttr &x : ug)
        if (x.rid == g.id)
            x.attributes = attributes;
    put_groups(u, ug);
    if ((s = u.save()) != 0)
        return s;
    return group_delta(DELTA_GROUP_MEMBERSHIP, g);
}

NTSTATUS VorSamrGetMembersInGroup(SAMPR_HANDLE group, SAMPR_GET_MEMBERS_BUFFER **out) {
    HandleInfo hi;
    NTSTATUS s = begin(group, HANDLE_GROUP, GROUP_LIST_MEMBERS, hi);
    if (s)
        return s;
    if (!out)
        return kInvalidParameter;
    *out = nullptr;
    StoreLock lk(false);
    if ((s = lk.status()) != 0)
        return s;
    Obj g;
    if ((s = load_handle_object(hi, g)) != 0)
        return s;
    std::vector<uint32_t> m = rids_of(g.vals[SAMP_GROUP_ATTR_MEMBERS], 4);
    SAMPR_GET_MEMBERS_BUFFER *b = static_cast<SAMPR_GET_MEMBERS_BUFFER *>(lmcalloc(1, sizeof *b));
    uint32_t *r = static_cast<uint32_t *>(lmcalloc(m.size() + 1, 4));
    uint32_t *a = static_cast<uint32_t *>(lmcalloc(m.size() + 1, 4));
    if (!b || !r || !a) {
        lmfree(b);
        lmfree(r);
        lmfree(a);
        return kNoMemory;
    }
    for (size_t i = 0; i < m.size(); i++) {
        r[i] = m[i];
        a[i] = 7;
        Obj u;
        if (load(FILE_ACCOUNT, m[i], SampUserObjectType, u) == 0)
            for (const RidAttr &x : groups_of(u))
                if (x.rid == g.id)
                    a[i] = x.attributes;
    }
    b->MemberCount = (uint32_t)m.size();
    b->Members = r;
    b->Attributes = a;
    *out = b;
    return 0;
}

NTSTATUS VorSamrDeleteGroup(SAMPR_HANDLE *group) {
    HandleInfo hi;
    if (!group)
        return kInvalidHandle;
    NTSTATUS s = begin(*group, HANDLE_GROUP, SAM_DELETE, hi);
    if (s)
        return s;
    if (hi.rid < 1000)
        return kSpecialAccount;
    StoreLock lk(true);
    if ((s = lk.status()) != 0)
        return s;
    Obj g;
    if ((s = load_handle_object(hi, g)) != 0)
        return s;
    std::vector<uint32_t> m = rids_of(g.vals[SAMP_GROUP_ATTR_MEMBERS], 4);
    for (uint32_t r : m) {
        Obj u;
        if (load(FILE_ACCOUNT, r, SampUserObjectType, u) == 0 &&
            u.u32(SAMP_USER_PRIMARY_GROUP) == g.id)
            return 0xC0000127;
    }
    for (uint32_t r : m) {
        Obj u;
        if (load(FILE_ACCOUNT, r, SampUserObjectType, u) != 0)
            continue;
        std::vector<RidAttr> ug = groups_of(u);
        ug.erase(
            std::remove_if(ug.begin(), ug.end(), [&](const RidAttr &x) { return x.rid == g.id; }),
            ug.end());
        put_groups(u, ug);
        if ((s = u.save()) != 0)
            return s;
    }
    Bytes sid = sid_with_rid(domain_sid(FILE_ACCOUNT), g.id);
    for (uint32_t d = 0; d < 2; d++)
        if ((s = remove_from_aliases(d, sid, nullptr)) != 0)
            return s;
    if ((s = unmap_sid((PSID)sid.data())) != 0)
        return s;
    std::string name = g.text(SAMP_GROUP_ATTR_NAME);
    MBSCHAR_STRING n{(uint16_t)name.size(), (uint16_t)name.size(), name.data()};
    SampDeleteRidOrIidByNameOrSid(FILE_ACCOUNT, &n, nullptr, SampGroupObjectType);
    SampDeleteEntryByRid(FILE_ACCOUNT, g.id);
    if ((s = store_flush_tables()) != 0)
        return s;
    if ((s = blob_status(jdelete(SampDefinedDomains[FILE_ACCOUNT].BlobHandle, g.key))) != 0)
        return s;
    // The former members' counts no longer include the group.
    for (uint32_t r : m)
        if ((s = recount(r)) != 0)
            return s;
    Delta d;
    d.type = DELTA_DELETE_GROUP;
    d.rid = g.id;
    d.name = name;
    s = commit(FILE_ACCOUNT, d, [](Obj &x) {
        x.put32(SAMP_DOMAIN_GROUP_COUNT, x.u32(SAMP_DOMAIN_GROUP_COUNT) - 1);
    });
    if (s)
        return s;
    handle_close_object(HANDLE_GROUP, FILE_ACCOUNT, g.id);
    *group = nullptr;
    return 0;
}

} // extern "C"
