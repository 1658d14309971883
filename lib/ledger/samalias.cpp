// Aliases (local groups) of both domains: open, information, delete, and the membership kept on
// both sides (the alias's member SIDs and each member SID's membership record in the alias's
// file), with the counts of account-domain members of the administrator and operator aliases.
#include <string.h>

#include <algorithm>

#include "samp.h"

using namespace ledger;

namespace {

// The RID of a SID of the account domain, or 0.
uint32_t account_rid(const Bytes &sid) {
    PSID d = domain_sid(FILE_ACCOUNT);
    uint8_t n = *RtlSubAuthorityCountSid(d);
    if (sid.size() != (size_t)RtlLengthRequiredSid(n + 1u) || sid[1] != n + 1)
        return 0;
    if (memcmp(sid.data() + 2, (const uint8_t *)d + 2, 6 + 4u * n) != 0)
        return 0;
    return SampGet32(sid.data(), 8 + 4u * n);
}

// A member must exist when it names an account of this server.
bool member_exists(const Bytes &sid) {
    uint32_t rid = account_rid(sid);
    if (rid)
        return key_by_rid(FILE_ACCOUNT, rid) != BLOB_INVALID_KEY;
    PSID b = domain_sid(FILE_BUILTIN);
    if (sid.size() == (size_t)RtlLengthRequiredSid(2) &&
        memcmp(sid.data() + 2, (const uint8_t *)b + 2, 10) == 0)
        return false; // builtin aliases are not members of aliases
    return true;
}

NTSTATUS alias_delta(const Obj &a, const Bytes &member) {
    Delta d;
    d.type = DELTA_ALIAS_MEMBERSHIP;
    d.rid = a.id;
    d.name = a.text(SAMP_ALIAS_ATTR_NAME);
    d.sid = member;
    return commit(a.domain, d);
}

// Adds (add) or removes members; the first failure ends the run.
NTSTATUS change_members(SAMPR_HANDLE alias, const SAMPR_PSID_ARRAY *list, PSID one, bool add) {
    HandleInfo hi;
    NTSTATUS s = begin(alias, HANDLE_ALIAS, add ? ALIAS_ADD_MEMBER : ALIAS_REMOVE_MEMBER, hi);
    if (s)
        return s;
    std::vector<Bytes> given;
    if (list) {
        if (list->Count && !list->Sids)
            return kInvalidParameter;
        for (uint32_t i = 0; i < list->Count; i++) {
            if (!valid_sid(list->Sids[i].SidPointer))
                return kInvalidParameter;
            given.push_back(sid_bytes(list->Sids[i].SidPointer));
        }
    } else {
        if (!valid_sid(one))
            return kInvalidParameter;
        given.push_back(sid_bytes(one));
    }
    StoreLock lk(true);
    if ((s = lk.status()) != 0)
        return s;
    Obj a;
    if ((s = load_handle_object(hi, a)) != 0)
        return s;
    for (const Bytes &sid : given) {
        std::vector<Bytes> m = sids_of(a.vals[SAMP_ALIAS_ATTR_MEMBERS]);
        bool in = std::find(m.begin(), m.end(), sid) != m.end();
        if (add) {
            if (in)
                return kMemberInAlias;
            if (!member_exists(sid))
                return kNoSuchMember;
            m.push_back(sid);
        } else {
            if (!in)
                return kMemberNotInAlias;
            m.erase(std::remove(m.begin(), m.end(), sid), m.end());
        }
        put_sids(a, SAMP_ALIAS_ATTR_MEMBERS, m);
        if ((s = a.save()) != 0)
            return s;
        s = add ? membership_add(a.domain, sid, a.id) : membership_remove(a.domain, sid, a.id);
        if (s)
            return s;
        uint32_t rid = account_rid(sid);
        if (rid && a.domain == FILE_BUILTIN && (s = recount(rid)) != 0)
            return s;
        if ((s = alias_delta(a, sid)) != 0)
            return s;
    }
    return 0;
}

} // namespace

extern "C" {

NTSTATUS VorSamrOpenAlias(SAMPR_HANDLE domain, uint32_t access, uint32_t rid, SAMPR_HANDLE *alias) {
    return open_account(domain, SampAliasObjectType, access, rid, alias);
}

NTSTATUS VorSamrQueryInformationAlias(SAMPR_HANDLE alias, uint32_t c,
                                      SAMPR_ALIAS_INFO_BUFFER **out) {
    HandleInfo hi;
    NTSTATUS s = begin(alias, HANDLE_ALIAS, ALIAS_READ_INFORMATION, hi);
    if (s)
        return s;
    if (!out)
        return kInvalidParameter;
    *out = nullptr;
    if (c < 1 || c > 3)
        return kInvalidInfoClass;
    StoreLock lk(false);
    if ((s = lk.status()) != 0)
        return s;
    Obj a;
    if ((s = load_handle_object(hi, a)) != 0)
        return s;
    SAMPR_ALIAS_INFO_BUFFER *b = static_cast<SAMPR_ALIAS_INFO_BUFFER *>(lmcalloc(1, sizeof *b));
    if (!b)
        return kNoMemory;
    bool ok = true;
    if (c == 1) {
        b->General.MemberCount = a.quals[SAMP_ALIAS_ATTR_MEMBERS];
        ok = dup_string(b->General.Name, a.text(SAMP_ALIAS_ATTR_NAME));
        if (!dup_string(b->General.AdminComment, a.text(SAMP_ALIAS_ATTR_COMMENT))) {
            lmfree(b->General.Name.Buffer);
            ok = false;
        }
    } else if (c == 2) {
        ok = dup_string(b->Name, a.text(SAMP_ALIAS_ATTR_NAME));
    } else {
        ok = dup_string(b->AdminComment, a.text(SAMP_ALIAS_ATTR_COMMENT));
    }
    if (!ok) {
        lmfree(b);
        return kNoMemory;
    }
    *out = b;
    return 0;
}

NTSTATUS VorSamrSetInformationAlias(SAMPR_HANDLE alias, uint32_t c,
                                    const SAMPR_ALIAS_INFO_BUFFER *b) {
    HandleInfo hi;
    NTSTATUS s = begin(alias, HANDLE_ALIAS, ALIAS_WRITE_ACCOUNT, hi);
    if (s)
        return s;
    if (c < 1 || c > 3)
        return kInvalidInfoClass;
    if (!b)
        return kInvalidParameter;
    const MBSCHAR_STRING *name = c == 1 ? &b->General.Name : c == 2 ? &b->Name : nullptr;
    const MBSCHAR_STRING *comment = c == 1   ? &b->General.AdminComment
                                    : c == 3 ? &b->AdminComment
                                             : nullptr;
    if (name && (s = check_name(name)) != 0)
        return s;
    if (comment && (comment->Length > SAMP_MAX_NAME || (comment->Length && !comment->Buffer)))
        return kInvalidParameter;
    StoreLock lk(true);
    if ((s = lk.status()) != 0)
        return s;
    Obj a;
    if ((s = load_handle_object(hi, a)) != 0)
        return s;
    uint32_t type = DELTA_ALIAS;
    std::string old = a.text(SAMP_ALIAS_ATTR_NAME);
    if (name) {
        if ((s = name_free(a.domain, *name, a.id)) != 0)
            return s;
        a.set_text(SAMP_ALIAS_ATTR_NAME, *name);
        if (a.text(SAMP_ALIAS_ATTR_NAME) != old)
            type = DELTA_RENAME_ALIAS;
    }
    if (comment)
        a.set_text(SAMP_ALIAS_ATTR_COMMENT, *comment);
    if ((s = a.save()) != 0)
        return s;
    if (type == DELTA_RENAME_ALIAS) {
        MBSCHAR_STRING on{(uint16_t)old.size(), (uint16_t)old.size(), old.data()};
        SampDeleteRidOrIidByNameOrSid(a.domain, &on, nullptr, SampAliasObjectType);
        std::string nn = a.text(SAMP_ALIAS_ATTR_NAME);
        MBSCHAR_STRING n{(uint16_t)nn.size(), (uint16_t)nn.size(), nn.data()};
        if ((s = SampAddRidOrIidByNameOrSid(a.domain, &n, nullptr, SampAliasObjectType, a.id)) != 0)
            return s;
    }
    if ((s = reenter(a)) != 0)
        return s;
    Delta d;
    d.type = type;
    d.rid = a.id;
    d.name = a.text(SAMP_ALIAS_ATTR_NAME);
    return commit(a.domain, d);
}

NTSTATUS VorSamrAddMemberToAlias(SAMPR_HANDLE alias, PSID member) {
    return change_members(alias, nullptr, member, true);
}
NTSTATUS VorSamrRemoveMemberFromAlias(SAMPR_HANDLE alias, PSID member) {
    return change_members(alias, nullptr, member, false);
}
NTSTATUS VorSamrAddMultipleMembersToAlias(SAMPR_HANDLE alias, const SAMPR_PSID_ARRAY *members) {
    if (!members)
        return kInvalidParameter;
    return change_members(alias, members, nullptr, true);
}
NTSTATUS VorSamrRemoveMultipleMembersFromAlias(SAMPR_HANDLE alias,
                                               const SAMPR_PSID_ARRAY *members) {
    if (!members)
        return kInvalidParameter;
    return change_members(alias, members, nullptr, false);
}

NTSTATUS VorSamrGetMembersInAlias(SAMPR_HANDLE alias, SAMPR_PSID_ARRAY *out) {
    HandleInfo hi;
    NTSTATUS s = begin(alias, HANDLE_ALIAS, ALIAS_LIST_MEMBERS, hi);
    if (s)
        return s;
    if (!out)
        return kInvalidParameter;
    *out = SAMPR_PSID_ARRAY{0, nullptr};
    StoreLock lk(false);
    if ((s = lk.status()) != 0)
        return s;
    Obj a;
    if ((s = load_handle_object(hi, a)) != 0)
        return s;
    std::vector<Bytes> m = sids_of(a.vals[SAMP_ALIAS_ATTR_MEMBERS]);
    // One block: the pointer array, then the SIDs it points to.
    size_t size = m.size() * sizeof(SAMPR_SID_INFORMATION);
    for (const Bytes &x : m)
        size += x.size();
    uint8_t *block = static_cast<uint8_t *>(lmcalloc(1, size ? size : 1));
    if (!block)
        return kNoMemory;
    SAMPR_SID_INFORMATION *arr = reinterpret_cast<SAMPR_SID_INFORMATION *>(block);
    uint8_t *tail = block + m.size() * sizeof(SAMPR_SID_INFORMATION);
    for (size_t i = 0; i < m.size(); i++) {
        memcpy(tail, m[i].data(), m[i].size());
        arr[i].SidPointer = tail;
        tail += m[i].size();
    }
    *out = SAMPR_PSID_ARRAY{(uint32_t)m.size(), arr};
    return 0;
}

NTSTATUS VorSamrDeleteAlias(SAMPR_HANDLE *alias) {
    HandleInfo hi;
    if (!alias)
        return kInvalidHandle;
    NTSTATUS s = begin(*alias, HANDLE_ALIAS, SAM_DELETE, hi);
    if (s)
        return s;
    if (hi.rid < 1000)
        return kSpecialAccount;
    StoreLock lk(true);
    if ((s = lk.status()) != 0)
        return s;
    Obj a;
    if ((s = load_handle_object(hi, a)) != 0)
        return s;
    for (const Bytes &sid : sids_of(a.vals[SAMP_ALIAS_ATTR_MEMBERS]))
        if ((s = membership_remove(a.domain, sid, a.id)) != 0)
            return s;
    Bytes sid = sid_with_rid(domain_sid(a.domain), a.id);
    if ((s = unmap_sid((PSID)sid.data())) != 0)
        return s;
    std::string name = a.text(SAMP_ALIAS_ATTR_NAME);
    MBSCHAR_STRING n{(uint16_t)name.size(), (uint16_t)name.size(), name.data()};
    SampDeleteRidOrIidByNameOrSid(a.domain, &n, nullptr, SampAliasObjectType);
    SampDeleteEntryByRid(a.domain, a.id);
    if ((s = store_flush_tables()) != 0)
        return s;
    if ((s = blob_status(jdelete(SampDefinedDomains[a.domain].BlobHandle, a.key))) != 0)
        return s;
    Delta d;
    d.type = DELTA_DELETE_ALIAS;
    d.rid = a.id;
    d.name = name;
    s = commit(a.domain, d, [](Obj &x) {
        x.put32(SAMP_DOMAIN_ALIAS_COUNT, x.u32(SAMP_DOMAIN_ALIAS_COUNT) - 1);
    });
    if (s)
        return s;
    handle_close_object(HANDLE_ALIAS, hi.domain, hi.rid);
    *alias = nullptr;
    return 0;
}

NTSTATUS VorSamrRemoveMemberFromForeignDomain(SAMPR_HANDLE domain, PSID member) {
    HandleInfo hi;
    NTSTATUS s = begin(domain, HANDLE_DOMAIN, DOMAIN_LOOKUP, hi);
    if (s)
        return s;
    if (!valid_sid(member))
        return kInvalidParameter;
    StoreLock lk(true);
    if ((s = lk.status()) != 0)
        return s;
    Bytes sid = sid_bytes(member);
    bool changed = false;
    if ((s = remove_from_aliases(hi.domain, sid, &changed)) != 0)
        return s;
    if (!changed)
        return 0;
    uint32_t rid = account_rid(sid);
    if (rid && hi.domain == FILE_BUILTIN && (s = recount(rid)) != 0)
        return s;
    Delta d;
    d.type = DELTA_ALIAS_MEMBERSHIP;
    d.sid = sid;
    return commit(hi.domain, d);
}

} // extern "C"
