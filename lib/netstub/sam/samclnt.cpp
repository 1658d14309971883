// The SAM client's calls over the samr stubs: names go out as UTF-16 copies, returned names and
// records come back in the server code set and UNIX seconds, and every call ends through the
// completion map. Outs are cleared before a call and what a failed call brought back is freed.
#include <string.h>

#include <vector>

#include "netstub/samcvt.h"
#include "samcall.h"

using namespace samcall;

namespace {

constexpr uint32_t kPiece = 512, kMostIds = 1000;

void free_enumeration(SAMPR_ENUMERATION_BUFFER *b) {
    if (!b)
        return;
    for (uint32_t i = 0; b->Buffer && i < b->EntriesRead; i++)
        lmfree(b->Buffer[i].Name.Buffer);
    lmfree(b->Buffer);
    lmfree(b);
}

// An enumeration: the entry array goes to the caller, the enclosing record is freed.
NTSTATUS hand_out(NTSTATUS st, SAMPR_ENUMERATION_BUFFER *b, uint32_t count, bool convert,
                  SAMPR_RID_ENUMERATION **entries, uint32_t *out_count) {
    if (failed(st) || (b && b->EntriesRead && !b->Buffer) || (b && b->EntriesRead != count)) {
        free_enumeration(b);
        return failed(st) ? st : 0xC0000001;
    }
    if (!b)
        return st;
    for (uint32_t i = 0; convert && i < b->EntriesRead; i++)
        to_local(&b->Buffer[i].Name);
    *entries = b->Buffer;
    *out_count = b->EntriesRead;
    lmfree(b);
    return st;
}

NTSTATUS enumerate(SAMPR_HANDLE domain, uint32_t *context, SAMPR_RID_ENUMERATION **entries,
                   uint32_t *count, bool convert,
                   uint32_t (*call)(SAMPR_HANDLE, uint32_t *, SAMPR_ENUMERATION_BUFFER **, uint32_t,
                                    uint32_t *),
                   uint32_t preferred) {
    if (!context || !entries || !count)
        return kInvalidParameter;
    *entries = nullptr;
    *count = 0;
    SAMPR_ENUMERATION_BUFFER *b = nullptr;
    uint32_t n = 0;
    NTSTATUS st = guarded([&] { return call(domain, context, &b, preferred, &n); });
    return C_SampMapCompletionStatus(hand_out(st, b, n, convert, entries, count));
}

NTSTATUS create(SAMPR_HANDLE domain, const MBSCHAR_STRING *name, uint32_t access,
                SAMPR_HANDLE *handle, uint32_t *rid,
                uint32_t (*call)(SAMPR_HANDLE, RPC_UNICODE_STRING *, uint32_t, SAMPR_HANDLE *,
                                 uint32_t *)) {
    *handle = nullptr;
    *rid = 0;
    Wide w(name);
    if (w.status)
        return w.status;
    return C_SampMapCompletionStatus(
        guarded([&] { return call(domain, &w.s, access, handle, rid); }));
}

NTSTATUS open(SAMPR_HANDLE domain, uint32_t access, uint32_t rid, SAMPR_HANDLE *handle,
              uint32_t (*call)(SAMPR_HANDLE, uint32_t, uint32_t, SAMPR_HANDLE *)) {
    *handle = nullptr;
    return C_SampMapCompletionStatus(guarded([&] { return call(domain, access, rid, handle); }));
}

// Close and delete work on a private copy: the caller's variable stays as it is.
NTSTATUS end(SAMPR_HANDLE handle, uint32_t (*call)(SAMPR_HANDLE *)) {
    if (!handle)
        return kInvalidHandle;
    SAMPR_HANDLE copy = handle;
    return C_SampMapCompletionStatus(guarded([&] { return call(&copy); }));
}

void free_ustrings(SAMPR_RETURNED_USTRING_ARRAY *a) {
    for (uint32_t i = 0; a->Element && i < a->Count; i++)
        lmfree(a->Element[i].Buffer);
    lmfree(a->Element);
    a->Element = nullptr;
}

} // namespace

extern "C" {

NTSTATUS C_SampMapCompletionStatus(NTSTATUS status) {
    return status == 0xC0020003 ? kInvalidHandle : status;
}

NTSTATUS C_SamFreeMemory(void *buffer) {
    lmfree(buffer);
    return 0;
}

NTSTATUS C_SamConnect(const MBSCHAR_STRING *server, SAMPR_HANDLE *handle, uint32_t access, void *) {
    *handle = nullptr;
    // The whole name, NUL-terminated, names the binding; its first character travels.
    UNICODE_STRING wide{};
    if (server && server->Length) {
        MBSCHAR_STRING text = *server;
        text.MaximumLength = text.Length;
        NTSTATUS st = _ConvertCountedMbsToUnicode(&wide, &text);
        uint16_t *z = st ? nullptr : static_cast<uint16_t *>(lmcalloc(1, (size_t)wide.Length + 2));
        if (z)
            memcpy(z, wide.Buffer, wide.Length);
        lmfree(wide.Buffer);
        if (!z)
            return st ? st : kNoMemory;
        wide.Buffer = z;
    }
    NTSTATUS st = guarded([&] { return CSamrConnect(wide.Buffer, handle, access); });
    lmfree(wide.Buffer);
    return C_SampMapCompletionStatus(st);
}

NTSTATUS C_SamCloseHandle(SAMPR_HANDLE handle) {
    return end(handle, CSamrCloseHandle);
}

NTSTATUS C_SamLookupDomainInSamServer(SAMPR_HANDLE server, const MBSCHAR_STRING *name, PSID *sid) {
    *sid = nullptr;
    Wide w(name);
    if (w.status)
        return w.status;
    NTSTATUS st = guarded([&] { return CSamrLookupDomainInSamServer(server, &w.s, sid); });
    if (failed(st)) {
        lmfree(*sid);
        *sid = nullptr;
    }
    return C_SampMapCompletionStatus(st);
}

NTSTATUS C_SamEnumerateDomainsInSamServer(SAMPR_HANDLE server, uint32_t *context,
                                          SAMPR_RID_ENUMERATION **entries, uint32_t preferred,
                                          uint32_t *count) {
    return enumerate(server, context, entries, count, false, CSamrEnumerateDomainsInSamServer,
                     preferred);
}

NTSTATUS C_SamOpenDomain(SAMPR_HANDLE server, uint32_t access, PSID sid, SAMPR_HANDLE *domain) {
    *domain = nullptr;
    return C_SampMapCompletionStatus(
        guarded([&] { return CSamrOpenDomain(server, access, sid, domain); }));
}

NTSTATUS C_SamQueryInformationDomain(SAMPR_HANDLE domain, uint32_t info_class,
                                     VOR_SAMPR_DOMAIN_INFO_BUFFER **buffer) {
    *buffer = nullptr;
    RPC_STATUS raised = 0;
    NTSTATUS st = guarded(
        [&] {
            return info_class > 10 ? CSamrQueryInformationDomain2(domain, info_class, buffer)
                                   : CSamrQueryInformationDomain(domain, info_class, buffer);
        },
        &raised);
    if (raised == 87 || st == kOpRange)
        st = kInvalidInfoClass;
    if (failed(st)) {
        if (*buffer)
            SamIFree_VOR_SAMPR_DOMAIN_INFO_BUFFER(*buffer, info_class);
        *buffer = nullptr;
    } else if (*buffer) {
        Import_VOR_SAMPR_DOMAIN_INFO_BUFFER(info_class, *buffer);
    }
    return C_SampMapCompletionStatus(st);
}

NTSTATUS C_SamCreateUserInDomain(SAMPR_HANDLE domain, const MBSCHAR_STRING *name, uint32_t access,
                                 SAMPR_HANDLE *user, uint32_t *rid) {
    return create(domain, name, access, user, rid, CSamrCreateUserInDomain);
}

NTSTATUS C_SamCreateGroupInDomain(SAMPR_HANDLE domain, const MBSCHAR_STRING *name, uint32_t access,
                                  SAMPR_HANDLE *group, uint32_t *rid) {
    return create(domain, name, access, group, rid, CSamrCreateGroupInDomain);
}

NTSTATUS C_SamCreateAliasInDomain(SAMPR_HANDLE domain, const MBSCHAR_STRING *name, uint32_t access,
                                  SAMPR_HANDLE *alias, uint32_t *rid) {
    return create(domain, name, access, alias, rid, CSamrCreateAliasInDomain);
}

NTSTATUS C_SamCreateUser2InDomain(SAMPR_HANDLE domain, const MBSCHAR_STRING *name,
                                  uint32_t account_type, uint32_t access, SAMPR_HANDLE *user,
                                  uint32_t *granted, uint32_t *rid) {
    *user = nullptr;
    *rid = 0;
    *granted = 0;
    Wide w(name);
    if (w.status)
        return w.status;
    NTSTATUS st = guarded([&] {
        return CSamrCreateUser2InDomain(domain, &w.s, account_type, access, user, granted, rid);
    });
    if (st != kOpRange)
        return C_SampMapCompletionStatus(st);
    // The server lacks operation 50: create, then set the control word of the account type.
    *granted = 0;
    st = C_SamCreateUserInDomain(domain, name, access | 0x20, user, rid);
    if (st)
        return st;
    VOR_SAMPR_USER_INFO_BUFFER control{};
    control.Control = account_type | 0x0005;
    st = C_SamSetInformationUser(*user, 16, &control);
    if (st) {
        C_SamDeleteUser(*user);
        *user = nullptr;
        *rid = 0;
    }
    return st;
}

NTSTATUS C_SamEnumerateUsersInDomain(SAMPR_HANDLE domain, uint32_t *context, uint32_t filter,
                                     SAMPR_RID_ENUMERATION **entries, uint32_t preferred,
                                     uint32_t *count) {
    if (!context || !entries || !count)
        return kInvalidParameter;
    *entries = nullptr;
    *count = 0;
    SAMPR_ENUMERATION_BUFFER *b = nullptr;
    uint32_t n = 0;
    NTSTATUS st = guarded(
        [&] { return CSamrEnumerateUsersInDomain(domain, context, filter, &b, preferred, &n); });
    return C_SampMapCompletionStatus(hand_out(st, b, n, true, entries, count));
}

NTSTATUS C_SamEnumerateGroupsInDomain(SAMPR_HANDLE domain, uint32_t *context,
                                      SAMPR_RID_ENUMERATION **entries, uint32_t preferred,
                                      uint32_t *count) {
    return enumerate(domain, context, entries, count, true, CSamrEnumerateGroupsInDomain,
                     preferred);
}

NTSTATUS C_SamEnumerateAliasesInDomain(SAMPR_HANDLE domain, uint32_t *context,
                                       SAMPR_RID_ENUMERATION **entries, uint32_t preferred,
                                       uint32_t *count) {
    return enumerate(domain, context, entries, count, true, CSamrEnumerateAliasesInDomain,
                     preferred);
}

NTSTATUS C_SamOpenUser(SAMPR_HANDLE domain, uint32_t access, uint32_t rid, SAMPR_HANDLE *user) {
    return open(domain, access, rid, user, CSamrOpenUser);
}
NTSTATUS C_SamOpenGroup(SAMPR_HANDLE domain, uint32_t access, uint32_t rid, SAMPR_HANDLE *group) {
    return open(domain, access, rid, group, CSamrOpenGroup);
}
NTSTATUS C_SamOpenAlias(SAMPR_HANDLE domain, uint32_t access, uint32_t rid, SAMPR_HANDLE *alias) {
    return open(domain, access, rid, alias, CSamrOpenAlias);
}
NTSTATUS C_SamDeleteUser(SAMPR_HANDLE user) {
    return end(user, CSamrDeleteUser);
}
NTSTATUS C_SamDeleteGroup(SAMPR_HANDLE group) {
    return end(group, CSamrDeleteGroup);
}
NTSTATUS C_SamDeleteAlias(SAMPR_HANDLE alias) {
    return end(alias, CSamrDeleteAlias);
}

NTSTATUS C_SamLookupNamesInDomain(SAMPR_HANDLE domain, uint32_t count, const MBSCHAR_STRING *names,
                                  uint32_t **rids, uint32_t **uses) {
    if (count == 0 || !names)
        return kInvalidParameter;
    *rids = nullptr;
    *uses = nullptr;
    auto *wide = static_cast<UNICODE_STRING *>(lmcalloc(count, sizeof(UNICODE_STRING)));
    if (!wide)
        return 0xC00000CD;
    NTSTATUS st = 0;
    for (uint32_t i = 0; st == 0 && i < count; i++)
        if (_ConvertCountedMbsToUnicode(&wide[i], &names[i]) ||
            (names[i].Length && !wide[i].Buffer))
            st = 0xC00000CD;
    SAMPR_ULONG_ARRAY r{0, nullptr}, u{0, nullptr};
    if (st == 0)
        st = guarded([&] { return CSamrLookupNamesInDomain(domain, count, wide, &r, &u); });
    for (uint32_t i = 0; i < count; i++)
        lmfree(wide[i].Buffer);
    lmfree(wide);
    if ((st != 0 && st != kSomeMapped) || r.Count != count || u.Count != count || !r.Element ||
        !u.Element) {
        lmfree(r.Element);
        lmfree(u.Element);
        return C_SampMapCompletionStatus(st == 0 || st == kSomeMapped ? 0xC0000001 : st);
    }
    *rids = r.Element;
    *uses = u.Element;
    return C_SampMapCompletionStatus(st);
}

NTSTATUS C_SampLookupIdsInDomain(SAMPR_HANDLE domain, uint32_t count, const uint32_t *rids,
                                 MBSCHAR_STRING **names, uint32_t **uses) {
    if (!rids)
        return kInvalidParameter;
    if (count > kMostIds)
        return kNoMemory;
    *names = nullptr;
    if (uses)
        *uses = nullptr;
    SAMPR_RETURNED_USTRING_ARRAY n{0, nullptr};
    SAMPR_ULONG_ARRAY u{0, nullptr};
    NTSTATUS st = guarded([&] {
        return CSamrLookupIdsInDomain(domain, count, const_cast<uint32_t *>(rids), &n, &u);
    });
    bool good = (st == 0 || st == kSomeMapped) && n.Count == count && u.Count == count &&
                (count == 0 || (n.Element && u.Element));
    if (!good) {
        free_ustrings(&n);
        lmfree(u.Element);
        return C_SampMapCompletionStatus(st == 0 || st == kSomeMapped ? 0xC0000001 : st);
    }
    for (uint32_t i = 0; i < count; i++)
        to_local(&n.Element[i]);
    *names = n.Element;
    if (uses)
        *uses = u.Element;
    else
        lmfree(u.Element);
    return C_SampMapCompletionStatus(st);
}

NTSTATUS C_SamLookupIdsInDomain(SAMPR_HANDLE domain, uint32_t count, const uint32_t *rids,
                                MBSCHAR_STRING **names, uint32_t **uses) {
    if (count <= kMostIds)
        return C_SampLookupIdsInDomain(domain, count, rids, names, uses);
    if (!rids)
        return kInvalidParameter;
    *names = nullptr;
    if (uses)
        *uses = nullptr;
    uint32_t pieces = count / kPiece + (count % kPiece ? 1 : 0);
    struct Piece {
        MBSCHAR_STRING *names = nullptr;
        uint32_t *uses = nullptr;
        uint32_t first = 0, count = 0;
    };
    std::vector<Piece> piece;
    try {
        piece.resize(pieces);
    } catch (const std::bad_alloc &) {
        return 0xC0000017;
    }
    auto free_pieces = [&] {
        for (Piece &p : piece) {
            for (uint32_t i = 0; p.names && i < p.count; i++)
                lmfree(p.names[i].Buffer);
            lmfree(p.names);
            lmfree(p.uses);
        }
    };
    bool partly = false, unmapped = false, all_unmapped = true;
    NTSTATUS st = 0;
    for (uint32_t k = 0; k < pieces; k++) {
        Piece &p = piece[k];
        p.first = k * kPiece;
        p.count = count - p.first < kPiece ? count - p.first : kPiece;
        NTSTATUS s = C_SampLookupIdsInDomain(domain, p.count, rids + p.first, &p.names, &p.uses);
        if (s == kSomeMapped) {
            partly = true;
            all_unmapped = false;
        } else if (s == kNoneMapped) {
            unmapped = true;
            p.names = nullptr;
            p.uses = nullptr;
        } else if (s != 0) {
            st = s;
            break;
        } else {
            all_unmapped = false;
        }
    }
    // The joined names: count strings, then every text of a non-zero maximum length.
    size_t text_bytes = 0;
    for (const Piece &p : piece)
        for (uint32_t i = 0; p.names && i < p.count; i++)
            text_bytes += p.names[i].MaximumLength;
    MBSCHAR_STRING *joined = nullptr;
    uint32_t *joined_uses = nullptr;
    if (st == 0) {
        joined = static_cast<MBSCHAR_STRING *>(
            lmcalloc(1, (size_t)count * sizeof(MBSCHAR_STRING) + text_bytes));
        joined_uses = static_cast<uint32_t *>(lmcalloc(count, sizeof(uint32_t)));
        if (!joined || !joined_uses)
            st = kNoMemory;
    }
    if (st == 0) {
        char *at = reinterpret_cast<char *>(joined + count);
        for (const Piece &p : piece)
            for (uint32_t i = 0; i < p.count; i++) {
                MBSCHAR_STRING &e = joined[p.first + i];
                if (p.names) {
                    const MBSCHAR_STRING &s = p.names[i];
                    e.Length = s.Length;
                    e.MaximumLength = s.MaximumLength;
                    if (s.MaximumLength) {
                        if (s.Buffer)
                            memcpy(at, s.Buffer, s.Length);
                        e.Buffer = at;
                        at += s.MaximumLength;
                    }
                }
                joined_uses[p.first + i] = p.uses ? p.uses[i] : 8; // SidTypeUnknown
            }
    }
    free_pieces();
    if (st) {
        lmfree(joined);
        lmfree(joined_uses);
        return st;
    }
    *names = joined;
    if (uses)
        *uses = joined_uses;
    else
        lmfree(joined_uses);
    if (partly)
        return kSomeMapped;
    if (all_unmapped)
        return kNoneMapped;
    return unmapped ? kSomeMapped : 0;
}

NTSTATUS C_SamQueryDisplayInformation(SAMPR_HANDLE domain, uint32_t info_class, uint32_t index,
                                      uint32_t entries, uint32_t preferred,
                                      uint32_t *total_available, uint32_t *total_returned,
                                      uint32_t *returned, void **buffer) {
    if ((!total_available && info_class != 4 && info_class != 5) || !total_returned || !returned ||
        !buffer)
        return kInvalidParameter;
    *returned = 0;
    *buffer = nullptr;
    uint32_t available = 0, given = 0;
    VOR_SAMPR_DISPLAY_INFO_BUFFER b{0, nullptr};
    RPC_STATUS raised = 0;
    NTSTATUS st = guarded(
        [&] {
            if (info_class <= 2)
                return CSamrQueryDisplayInformation(domain, info_class, index, entries, preferred,
                                                    &available, &given, &b);
            if (info_class == 3)
                return CSamrQueryDisplayInformation2(domain, info_class, index, entries, preferred,
                                                     &available, &given, &b);
            return CSamrQueryDisplayInformation3(domain, info_class, index, entries, preferred,
                                                 &available, &given, &b);
        },
        &raised);
    if (raised == 87 || raised == 1745 || st == kOpRange)
        st = kInvalidInfoClass;
    if (!failed(st) && b.EntriesRead && !b.Buffer)
        st = 0xC0000001;
    if (!failed(st))
        st = Import_VOR_SAMPR_DISPLAY_INFO_BUFFER(info_class, &b) ? 0xC000009A : st;
    if (failed(st)) {
        SamIFree_SAMPR_DISPLAY_INFO_BUFFER(&b, info_class);
        return C_SampMapCompletionStatus(st);
    }
    if (total_available)
        *total_available = available;
    *total_returned = given;
    *returned = b.EntriesRead;
    *buffer = b.Buffer;
    return C_SampMapCompletionStatus(st);
}

NTSTATUS C_SamAddMemberToGroup(SAMPR_HANDLE group, uint32_t rid, uint32_t attributes) {
    return C_SampMapCompletionStatus(
        guarded([&] { return CSamrAddMemberToGroup(group, rid, attributes); }));
}

NTSTATUS C_SamRemoveMemberFromGroup(SAMPR_HANDLE group, uint32_t rid) {
    return C_SampMapCompletionStatus(
        guarded([&] { return CSamrRemoveMemberFromGroup(group, rid); }));
}

NTSTATUS C_SamGetMembersInGroup(SAMPR_HANDLE group, uint32_t **members, uint32_t **attributes,
                                uint32_t *count) {
    *members = nullptr;
    *attributes = nullptr;
    *count = 0;
    SAMPR_GET_MEMBERS_BUFFER *b = nullptr;
    NTSTATUS st = guarded([&] { return CSamrGetMembersInGroup(group, &b); });
    if (failed(st) || !b || (b->MemberCount && (!b->Members || !b->Attributes))) {
        if (b) {
            lmfree(b->Members);
            lmfree(b->Attributes);
            lmfree(b);
        }
        return C_SampMapCompletionStatus(failed(st) || !b ? st : 0xC0000001);
    }
    *members = b->Members;
    *attributes = b->Attributes;
    *count = b->MemberCount;
    lmfree(b);
    return C_SampMapCompletionStatus(st);
}

NTSTATUS C_SamAddMemberToAlias(SAMPR_HANDLE alias, PSID member) {
    return C_SampMapCompletionStatus(guarded([&] { return CSamrAddMemberToAlias(alias, member); }));
}

NTSTATUS C_SamRemoveMemberFromAlias(SAMPR_HANDLE alias, PSID member) {
    return C_SampMapCompletionStatus(
        guarded([&] { return CSamrRemoveMemberFromAlias(alias, member); }));
}

NTSTATUS C_SamGetMembersInAlias(SAMPR_HANDLE alias, PSID **members, uint32_t *count) {
    if (!members)
        return 0xC00000F0;
    if (!count)
        return 0xC00000F1;
    *members = nullptr;
    *count = 0;
    SAMPR_PSID_ARRAY a{0, nullptr};
    NTSTATUS st = guarded([&] { return CSamrGetMembersInAlias(alias, &a); });
    if (failed(st) || (a.Count && !a.Sids)) {
        // The stub hands the array and its SIDs out as one block.
        lmfree(a.Sids);
        return C_SampMapCompletionStatus(failed(st) ? st : 0xC0000001);
    }
    static_assert(sizeof(SAMPR_SID_INFORMATION) == sizeof(PSID));
    *members = reinterpret_cast<PSID *>(a.Sids);
    *count = a.Count;
    return C_SampMapCompletionStatus(st);
}

NTSTATUS C_SamGetGroupsForUser(SAMPR_HANDLE user, SAMPR_GROUP_MEMBERSHIP **groups,
                               uint32_t *count) {
    *groups = nullptr;
    *count = 0;
    SAMPR_GET_GROUPS_BUFFER *b = nullptr;
    NTSTATUS st = guarded([&] { return CSamrGetGroupsForUser(user, &b); });
    if (failed(st) || !b || (b->MembershipCount && !b->Groups)) {
        if (b) {
            lmfree(b->Groups);
            lmfree(b);
        }
        return C_SampMapCompletionStatus(failed(st) || !b ? st : 0xC0000001);
    }
    *groups = b->Groups;
    *count = b->MembershipCount;
    lmfree(b);
    return C_SampMapCompletionStatus(st);
}

NTSTATUS C_SamQueryInformationUser(SAMPR_HANDLE user, uint32_t info_class,
                                   VOR_SAMPR_USER_INFO_BUFFER **buffer) {
    *buffer = nullptr;
    NTSTATUS st = guarded([&] { return CSamrQueryInformationUser(user, info_class, buffer); });
    if (failed(st)) {
        if (*buffer)
            SamIFree_VOR_SAMPR_USER_INFO_BUFFER(*buffer, info_class);
        *buffer = nullptr;
    } else if (*buffer) {
        Import_VOR_SAMPR_USER_INFO_BUFFER(info_class, *buffer);
    }
    return C_SampMapCompletionStatus(st);
}

} // extern "C"
