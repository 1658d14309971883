// The local-group calls over the SAM aliases of a server's Builtin and account domains.
#include <string.h>

#include <vector>

#include "core/alloc.h"
#include "core/ntstatus.h"
#include "ledger/sam.h"
#include "netstub/lsa.h"
#include "netstub/netapi32.h"
#include "netstub/sam.h"
#include "samnames.h"

namespace {

using netapi32::Counted;
using netapi32::GoodString;

constexpr uint32_t kNoSuchAlias = 1376, kAliasExists = 1379, kGroupNotFound = 2220;
constexpr uint32_t kInternal = 2140, kInvalidLevel = 124, kBadParameter = 87;
constexpr uint32_t kAliasAddMember = 0x1, kAliasRemoveMember = 0x2, kAliasListMembers = 0x4,
                   kAliasRead = 0x8, kAliasWrite = 0x10, kAliasAll = 0xF001F;
constexpr uint32_t kDomainCreateAlias = 0x3C0;
constexpr uint16_t kUseAlias = 4, kUseDeleted = 6, kUseUnknown = 8;
constexpr char kUnknown[] = "Account Unknown";

void FreeAliasInfo(uint32_t info_class, SAMPR_ALIAS_INFO_BUFFER *b) {
    if (!b)
        return;
    if (info_class == 1) {
        lmfree(b->General.Name.Buffer);
        lmfree(b->General.AdminComment.Buffer);
    } else {
        lmfree(b->Name.Buffer);
    }
    lmfree(b);
}

// A member list as C_SamGetMembersInAlias hands it out: the array and its SIDs in one block.
void FreeSids(PSID *sids, uint32_t) {
    C_SamFreeMemory(sids);
}

void FreeDomains(LSAPR_REFERENCED_DOMAIN_LIST *d) {
    if (!d)
        return;
    for (uint32_t i = 0; d->Domains && i < d->Entries; i++) {
        lmfree(d->Domains[i].Name.Buffer);
        lmfree(d->Domains[i].Sid);
    }
    lmfree(d->Domains);
    lmfree(d);
}

void FreeNames(LSAPR_TRANSLATED_NAME *names, uint32_t count) {
    for (uint32_t i = 0; names && i < count; i++)
        lmfree(names[i].Name.Buffer);
    lmfree(names);
}

uint32_t SidLength(PSID sid) {
    return RtlLengthRequiredSid(static_cast<SID *>(sid)->SubAuthorityCount);
}

// The member listing's state between calls.
struct MemberContext {
    SAMPR_HANDLE alias;
    PSID *members;
    uint32_t count;
    uint32_t position;
    LSAPR_REFERENCED_DOMAIN_LIST *domains;
    LSAPR_TRANSLATED_NAME *names;
};

void FreeContext(MemberContext *c) {
    if (!c)
        return;
    if (c->alias)
        C_SamCloseHandle(c->alias);
    FreeSids(c->members, c->count);
    FreeNames(c->names, c->names ? c->count : 0);
    FreeDomains(c->domains);
    lmfree(c);
}

// The member's translated name and domain, checked against what the server sent.
bool MemberNames(const MemberContext *c, uint32_t i, const MBSCHAR_STRING **name,
                 const MBSCHAR_STRING **domain, uint16_t *use) {
    const LSAPR_TRANSLATED_NAME &n = c->names[i];
    *use = n.Use;
    *name = nullptr;
    *domain = nullptr;
    if (!GoodString(n.Name))
        return false;
    if (n.DomainIndex >= 0) {
        if (!c->domains || !c->domains->Domains ||
            static_cast<uint32_t>(n.DomainIndex) >= c->domains->Entries ||
            !GoodString(c->domains->Domains[n.DomainIndex].Name))
            return false;
        *domain = &c->domains->Domains[n.DomainIndex].Name;
    }
    if (n.Use != kUseUnknown && n.Name.Length)
        *name = &n.Name;
    return true;
}

// Opens the member listing: the alias, its SIDs, and at level 1 their names.
uint32_t OpenMembers(const char *server, const char *name, uint32_t level, MemberContext **out) {
    auto *c = static_cast<MemberContext *>(lmcalloc(1, sizeof(MemberContext)));
    if (!c)
        return 8;
    uint32_t result =
        AliaspOpenAliasInDomain(server, 0, 0x2000C, name, &c->alias, nullptr, nullptr);
    NTSTATUS status = 0;
    if (result == 0) {
        status = C_SamGetMembersInAlias(c->alias, &c->members, &c->count);
        if (NT_ERROR(status))
            result = NtStatusToApiStatus(status);
        else if (c->count && !c->members)
            result = kInternal;
        for (uint32_t i = 0; result == 0 && i < c->count; i++)
            if (!RtlValidSid(c->members[i]))
                result = kInternal;
    }
    if (result == 0 && level == 1 && c->count) {
        LSAPR_HANDLE policy = nullptr;
        status = OpenPolicy(server, 0x20801, &policy);
        if (status == 0) {
            uint32_t mapped = 0;
            status =
                LsaICLookupSids(policy, c->count, c->members, &c->domains, &c->names, 1, &mapped);
            LsaClose(&policy);
        }
        if (status == STATUS_NONE_MAPPED && !c->names) {
            // No member has a name: each is an unknown account.
            c->names = static_cast<LSAPR_TRANSLATED_NAME *>(
                lmcalloc(c->count, sizeof(LSAPR_TRANSLATED_NAME)));
            for (uint32_t i = 0; c->names && i < c->count; i++)
                c->names[i] = {kUseUnknown, {0, 0, nullptr}, -1};
            status = c->names ? 0 : STATUS_NO_MEMORY;
        }
        if (NT_ERROR(status))
            result = NtStatusToApiStatus(status);
        else if (!c->names)
            result = kInternal;
    }
    if (result != 0) {
        FreeContext(c);
        return result;
    }
    *out = c;
    return 0;
}

} // namespace

extern "C" {

uint32_t AliaspOpenAlias(SAMPR_HANDLE domain, uint32_t access, const char *name,
                         SAMPR_HANDLE *alias, uint32_t *rid) {
    return netapi32::OpenByName(domain, access, name, kUseAlias, kNoSuchAlias, C_SamOpenAlias,
                                alias, rid);
}

uint32_t AliaspOpenAlias2(SAMPR_HANDLE domain, uint32_t access, uint32_t rid, SAMPR_HANDLE *alias) {
    NTSTATUS status = C_SamOpenAlias(domain, access, rid, alias);
    if (status != 0) {
        *alias = nullptr;
        return NtStatusToApiStatus(status);
    }
    return 0;
}

uint32_t AliaspOpenAliasInDomain(const char *server, uint32_t choice, uint32_t access,
                                 const char *name, SAMPR_HANDLE *alias, uint32_t *rid,
                                 SAMPR_HANDLE *domain) {
    if (alias)
        *alias = nullptr;
    if (domain)
        *domain = nullptr;
    if (choice > 2)
        return kInternal;
    uint32_t result = 0;
    SAMPR_HANDLE dom = nullptr;
    // Builtin first for choices 0 and 2.
    if (choice != 1) {
        result = UaspOpenDomain(server, 0, 0, &dom, nullptr);
        if (result == 0)
            result = AliaspOpenAlias(dom, access, name, alias, rid);
        if (result == 0 || choice == 2 || (result != kNoSuchAlias && result != kGroupNotFound)) {
            if (result == 0 && domain)
                *domain = dom;
            else
                UaspCloseDomain(dom);
            return result;
        }
        UaspCloseDomain(dom);
        dom = nullptr;
    }
    result = UaspOpenDomain(server, 0, 1, &dom, nullptr);
    if (result == 0)
        result = AliaspOpenAlias(dom, access, name, alias, rid);
    if (result == 0 && domain)
        *domain = dom;
    else
        UaspCloseDomain(dom);
    return result;
}

uint32_t AliaspGetInfo(SAMPR_HANDLE alias, uint32_t level, void **buffer) {
    *buffer = nullptr;
    if (level > 1)
        return kInvalidLevel;
    SAMPR_ALIAS_INFO_BUFFER *info = nullptr;
    NTSTATUS status = C_SamQueryInformationAlias(alias, 1, &info);
    if (NT_ERROR(status))
        return NtStatusToApiStatus(status);
    if (!info || !GoodString(info->General.Name) || !GoodString(info->General.AdminComment)) {
        FreeAliasInfo(1, info);
        return kInternal;
    }
    const MBSCHAR_STRING &n = info->General.Name, &c = info->General.AdminComment;
    uint32_t fixed = level == 0 ? sizeof(LOCALGROUP_INFO_0) : sizeof(LOCALGROUP_INFO_1);
    uint32_t size = fixed + n.Length + 1 + (level == 1 ? c.Length + 1u : 0u);
    BUFFER_DESCRIPTOR d{};
    uint32_t result = NetpAllocateEnumBuffer(&d, 1, 0xFFFFFFFF, size, nullptr, level);
    if (result == 0) {
        d.FixedDataEnd += fixed;
        auto *r = reinterpret_cast<LOCALGROUP_INFO_1 *>(d.Buffer);
        if (!NetpCopyStringToBuffer(n.Buffer, n.Length, d.FixedDataEnd, &d.EndOfVariableData,
                                    &r->lgrpi1_name) ||
            (level == 1 && !NetpCopyStringToBuffer(c.Buffer, c.Length, d.FixedDataEnd,
                                                   &d.EndOfVariableData, &r->lgrpi1_comment)))
            result = kInternal;
    }
    FreeAliasInfo(1, info);
    if (result != 0) {
        lmfree(d.Buffer);
        return result;
    }
    *buffer = d.Buffer;
    return 0;
}

uint32_t NetLocalGroupAdd(const char *server, uint32_t level, const void *buffer,
                          uint32_t *parm_err) {
    if (parm_err)
        *parm_err = 0;
    if (level > 1)
        return kInvalidLevel;
    if (!buffer)
        return kBadParameter;
    const char *name = static_cast<const LOCALGROUP_INFO_1 *>(buffer)->lgrpi1_name;
    const char *comment =
        level == 1 ? static_cast<const LOCALGROUP_INFO_1 *>(buffer)->lgrpi1_comment : nullptr;
    MBSCHAR_STRING n;
    if (!name || !Counted(name, &n)) {
        if (parm_err)
            *parm_err = 1;
        return kBadParameter;
    }
    uint32_t result =
        AliaspOpenAliasInDomain(server, 2, kAliasRead, name, nullptr, nullptr, nullptr);
    if (result == 0)
        return kAliasExists;
    if (result != kNoSuchAlias && result != kGroupNotFound)
        return result;
    SAMPR_HANDLE dom = nullptr, alias = nullptr;
    result = UaspOpenDomain(server, kDomainCreateAlias, 1, &dom, nullptr);
    if (result != 0)
        return result;
    uint32_t rid = 0;
    NTSTATUS status = C_SamCreateAliasInDomain(dom, &n, kAliasAll, &alias, &rid);
    if (status != 0) {
        alias = nullptr;
        result = NtStatusToApiStatus(status);
    } else if (comment) {
        SAMPR_ALIAS_INFO_BUFFER info{};
        if (!Counted(comment, &info.AdminComment)) {
            result = kBadParameter;
            if (parm_err)
                *parm_err = 2;
        } else if ((status = C_SamSetInformationAlias(alias, 3, &info)) != 0) {
            result = NtStatusToApiStatus(status);
        }
        // The new alias goes again when its comment could not be set; the deletion consumes
        // the handle.
        if (result != 0 && C_SamDeleteAlias(alias) == 0)
            alias = nullptr;
    }
    if (alias)
        C_SamCloseHandle(alias);
    UaspCloseDomain(dom);
    return result;
}

uint32_t NetLocalGroupDel(const char *server, const char *name) {
    SAMPR_HANDLE alias = nullptr;
    uint32_t result = AliaspOpenAliasInDomain(server, 0, kAliasAll, name, &alias, nullptr, nullptr);
    if (result != 0)
        return result;
    NTSTATUS status = C_SamDeleteAlias(alias);
    if (status != 0) {
        C_SamCloseHandle(alias);
        return NtStatusToApiStatus(status);
    }
    return 0;
}

uint32_t AliaspChangeMember(const char *server, const char *name, PSID member, int add) {
    if (!RtlValidSid(member))
        return kBadParameter;
    SAMPR_HANDLE alias = nullptr;
    uint32_t result = AliaspOpenAliasInDomain(server, 0, add ? kAliasAddMember : kAliasRemoveMember,
                                              name, &alias, nullptr, nullptr);
    if (result != 0)
        return result;
    NTSTATUS status =
        add ? C_SamAddMemberToAlias(alias, member) : C_SamRemoveMemberFromAlias(alias, member);
    C_SamCloseHandle(alias);
    return status == 0 ? 0 : NtStatusToApiStatus(status);
}

uint32_t NetLocalGroupAddMember(const char *server, const char *name, PSID member) {
    return AliaspChangeMember(server, name, member, 1);
}

uint32_t NetLocalGroupDelMember(const char *server, const char *name, PSID member) {
    return AliaspChangeMember(server, name, member, 0);
}

uint32_t NetLocalGroupGetInfo(const char *server, const char *name, uint32_t level, void **buffer) {
    if (!buffer)
        return kBadParameter;
    *buffer = nullptr;
    if (level > 1)
        return kInvalidLevel;
    SAMPR_HANDLE alias = nullptr;
    uint32_t result =
        AliaspOpenAliasInDomain(server, 0, kAliasRead, name, &alias, nullptr, nullptr);
    if (result != 0)
        return result;
    result = AliaspGetInfo(alias, level, buffer);
    C_SamCloseHandle(alias);
    return result;
}

uint32_t NetLocalGroupSetInfo(const char *server, const char *name, uint32_t level,
                              const void *buffer, uint32_t *parm_err) {
    if (parm_err)
        *parm_err = 0;
    if (level != 0 && level != 1 && level != 1002)
        return kInvalidLevel;
    if (!buffer)
        return kBadParameter;
    SAMPR_HANDLE alias = nullptr;
    uint32_t result =
        AliaspOpenAliasInDomain(server, 0, kAliasWrite, name, &alias, nullptr, nullptr);
    if (result != 0)
        return result;
    const char *new_name = nullptr, *comment = nullptr;
    if (level == 1002) {
        comment = static_cast<const LOCALGROUP_INFO_1002 *>(buffer)->lgrpi1002_comment;
    } else {
        new_name = static_cast<const LOCALGROUP_INFO_1 *>(buffer)->lgrpi1_name;
        // A record without a name changes nothing, its comment included.
        if (new_name && level == 1)
            comment = static_cast<const LOCALGROUP_INFO_1 *>(buffer)->lgrpi1_comment;
    }
    struct Field {
        const char *text;
        uint32_t info_class, index;
    } fields[] = {{new_name, 2, 1}, {comment, 3, 2}};
    for (const Field &f : fields) {
        if (result != 0 || !f.text)
            continue;
        SAMPR_ALIAS_INFO_BUFFER info{};
        NTSTATUS status = 0;
        if (!Counted(f.text, &info.Name))
            result = kBadParameter;
        else if ((status = C_SamSetInformationAlias(alias, f.info_class, &info)) != 0)
            result = NtStatusToApiStatus(status);
        if (result == kBadParameter && parm_err)
            *parm_err = f.index;
    }
    C_SamCloseHandle(alias);
    return result;
}

void AliaspMemberRelocationRoutine(uint32_t level, BUFFER_DESCRIPTOR *d, ptrdiff_t offset) {
    if (level == 0) {
        for (auto *r = reinterpret_cast<LOCALGROUP_MEMBERS_INFO_0 *>(d->Buffer);
             r < reinterpret_cast<LOCALGROUP_MEMBERS_INFO_0 *>(d->FixedDataEnd); r++)
            if (r->lgrmi0_sid)
                r->lgrmi0_sid = static_cast<uint8_t *>(r->lgrmi0_sid) + offset;
        return;
    }
    for (auto *r = reinterpret_cast<LOCALGROUP_MEMBERS_INFO_1 *>(d->Buffer);
         r < reinterpret_cast<LOCALGROUP_MEMBERS_INFO_1 *>(d->FixedDataEnd); r++) {
        if (r->lgrmi1_sid)
            r->lgrmi1_sid = static_cast<uint8_t *>(r->lgrmi1_sid) + offset;
        if (r->lgrmi1_name)
            r->lgrmi1_name += offset;
    }
}

uint32_t NetLocalGroupGetMembers(const char *server, const char *name, uint32_t level,
                                 void **buffer, uint32_t pref_max, uint32_t *entries_read,
                                 uint32_t *total_entries, uintptr_t *resume_handle) {
    if (!buffer || !entries_read || !total_entries)
        return kBadParameter;
    *buffer = nullptr;
    *entries_read = *total_entries = 0;
    if (level > 1)
        return kInvalidLevel;
    uint32_t fixed =
        level == 0 ? sizeof(LOCALGROUP_MEMBERS_INFO_0) : sizeof(LOCALGROUP_MEMBERS_INFO_1);
    MemberContext *c = resume_handle ? reinterpret_cast<MemberContext *>(*resume_handle) : nullptr;
    if (resume_handle)
        *resume_handle = 0;
    uint32_t result = 0;
    if (!c)
        result = OpenMembers(server, name, level, &c);
    if (result != 0)
        return result;
    // A context opened at level 0 has no names for level 1.
    if (level == 1 && c->count && !c->names)
        result = kBadParameter;

    BUFFER_DESCRIPTOR d{};
    uint32_t read = 0;
    for (; result == 0 && c->position < c->count; c->position++) {
        uint32_t i = c->position;
        const MBSCHAR_STRING *n = nullptr, *dom = nullptr;
        uint16_t use = 0;
        if (level == 1) {
            if (!MemberNames(c, i, &n, &dom, &use)) {
                result = kInternal;
                break;
            }
            if (use == kUseDeleted)
                continue;
        }
        uint32_t sid_length = SidLength(c->members[i]);
        uint64_t need = uint64_t{fixed} + sid_length + 3; // the SID's alignment
        uint32_t name_length = n ? n->Length : sizeof kUnknown - 1;
        uint32_t dom_length = dom ? dom->Length : 0;
        if (level == 1)
            need += name_length + dom_length + 6;
        result = NetpAllocateEnumBuffer(&d, 0, pref_max, static_cast<uint32_t>(need),
                                        AliaspMemberRelocationRoutine, level);
        if (result != 0)
            break;
        uint8_t *record = d.FixedDataEnd;
        d.FixedDataEnd += fixed;
        uint8_t *sid = nullptr;
        if (!NetpCopyDataToBuffer(c->members[i], sid_length, d.FixedDataEnd, &d.EndOfVariableData,
                                  &sid, 4)) {
            result = kInternal;
            break;
        }
        if (level == 0) {
            reinterpret_cast<LOCALGROUP_MEMBERS_INFO_0 *>(record)->lgrmi0_sid = sid;
        } else {
            auto *r = reinterpret_cast<LOCALGROUP_MEMBERS_INFO_1 *>(record);
            r->lgrmi1_sid = sid;
            r->lgrmi1_sidusage = use;
            // "domain\name", built from its end.
            uint32_t total = name_length + (dom_length ? dom_length + 1 : 0);
            char *text = nullptr;
            if (!NetpCopyStringToBuffer(nullptr, total, d.FixedDataEnd, &d.EndOfVariableData,
                                        &text)) {
                result = kInternal;
                break;
            }
            memcpy(text + total - name_length, n ? n->Buffer : kUnknown, name_length);
            if (dom_length) {
                text[dom_length] = '\\';
                memcpy(text, dom->Buffer, dom_length);
            }
            r->lgrmi1_name = text;
        }
        read++;
    }
    if (result == 0 || result == 234) {
        *entries_read = read;
        *total_entries = c->count + read - c->position;
        *buffer = read ? d.Buffer : nullptr;
        if (!read)
            lmfree(d.Buffer);
        if (result == 234 && read == 0)
            result = 2123;
    } else {
        lmfree(d.Buffer);
    }
    if (result == 234 && resume_handle)
        *resume_handle = reinterpret_cast<uintptr_t>(c);
    else
        FreeContext(c);
    return result;
}

uint32_t AliaspSetMembers(const char *server, const char *name, uint32_t level, const void *buffer,
                          uint32_t count) {
    if (level != 0)
        return kInvalidLevel;
    auto *given = static_cast<const LOCALGROUP_MEMBERS_INFO_0 *>(buffer);
    if (count && !given)
        return kBadParameter;
    for (uint32_t i = 0; i < count; i++)
        if (!RtlValidSid(given[i].lgrmi0_sid))
            return kBadParameter;
    SAMPR_HANDLE alias = nullptr;
    uint32_t result = AliaspOpenAliasInDomain(
        server, 0, kAliasAddMember | kAliasRemoveMember | kAliasListMembers | kAliasRead, name,
        &alias, nullptr, nullptr);
    if (result != 0)
        return result;
    PSID *current = nullptr;
    uint32_t current_count = 0;
    NTSTATUS status = C_SamGetMembersInAlias(alias, &current, &current_count);
    if (NT_ERROR(status) || (current_count && !current)) {
        C_SamCloseHandle(alias);
        FreeSids(current, current_count);
        return NT_ERROR(status) ? NtStatusToApiStatus(status) : kInternal;
    }
    struct Change {
        PSID sid;
        bool remove, done;
    };
    std::vector<Change> changes;
    std::vector<bool> present(count, false);
    for (uint32_t j = 0; j < current_count; j++) {
        bool kept = false;
        for (uint32_t i = 0; i < count; i++)
            if (RtlEqualSid(current[j], given[i].lgrmi0_sid)) {
                present[i] = true;
                kept = true;
            }
        if (!kept)
            changes.push_back({current[j], true, false});
    }
    for (uint32_t i = 0; i < count; i++)
        if (!present[i]) {
            // A SID given twice is added once.
            bool again = false;
            for (const Change &c : changes)
                again = again || (!c.remove && RtlEqualSid(c.sid, given[i].lgrmi0_sid));
            if (!again)
                changes.push_back({given[i].lgrmi0_sid, false, false});
        }
    // Adds first, then removals.
    for (int pass = 0; pass < 2 && result == 0; pass++)
        for (Change &c : changes) {
            if (c.remove != (pass == 1))
                continue;
            status = c.remove ? C_SamRemoveMemberFromAlias(alias, c.sid)
                              : C_SamAddMemberToAlias(alias, c.sid);
            if (status != 0) {
                result = NtStatusToApiStatus(status);
                break;
            }
            c.done = true;
        }
    if (result != 0) {
        for (const Change &c : changes) {
            if (c.done && c.remove)
                C_SamAddMemberToAlias(alias, c.sid);
            else if (c.done)
                C_SamRemoveMemberFromAlias(alias, c.sid);
        }
    }
    FreeSids(current, current_count);
    C_SamCloseHandle(alias);
    return result;
}

uint32_t NetLocalGroupSetMembers(const char *server, const char *name, uint32_t level,
                                 const void *buffer, uint32_t count) {
    return AliaspSetMembers(server, name, level, buffer, count);
}

} // extern "C"

// ---- Enumeration ----------------------------------------------------------------------------

namespace {

// The enumeration's state between calls: the Builtin domain first, then the account domain.
struct EnumContext {
    SAMPR_HANDLE builtin, account;
    bool in_account, domain_done, done;
    uint32_t position; // in the current domain
    SAMPR_RID_ENUMERATION *batch;
    uint32_t batch_position, count, remaining;
};

void FreeEnumBatch(EnumContext *c) {
    for (uint32_t i = 0; c->batch && i < c->count; i++)
        lmfree(c->batch[i].Name.Buffer);
    lmfree(c->batch);
    c->batch = nullptr;
    c->count = c->batch_position = 0;
}

void FreeEnumContext(EnumContext *c) {
    if (!c)
        return;
    FreeEnumBatch(c);
    UaspCloseDomain(c->builtin);
    UaspCloseDomain(c->account);
    lmfree(c);
}

uint32_t AliasCount(SAMPR_HANDLE domain, uint32_t *count) {
    VOR_SAMPR_DOMAIN_INFO_BUFFER *general = nullptr;
    NTSTATUS status = C_SamQueryInformationDomain(domain, 2, &general);
    uint32_t result = 0;
    if (NT_ERROR(status))
        result = NtStatusToApiStatus(status);
    else if (!general)
        result = kInternal;
    else
        *count = general->General.AliasCount;
    if (general)
        SamIFree_VOR_SAMPR_DOMAIN_INFO_BUFFER(general, 2);
    return result;
}

uint32_t NextAliasBatch(EnumContext *c, uint32_t pref_max) {
    FreeEnumBatch(c);
    if (c->domain_done) {
        if (c->in_account) {
            c->done = true;
            return 0;
        }
        c->in_account = true;
        c->domain_done = false;
        c->position = 0;
    }
    NTSTATUS status = C_SamEnumerateAliasesInDomain(c->in_account ? c->account : c->builtin,
                                                    &c->position, &c->batch, pref_max, &c->count);
    if (NT_ERROR(status)) {
        FreeEnumBatch(c);
        return NtStatusToApiStatus(status);
    }
    if (c->count && !c->batch)
        return kInternal;
    if (c->remaining < c->count)
        c->remaining = c->count;
    if (status != STATUS_MORE_ENTRIES)
        c->domain_done = true;
    else if (c->count == 0)
        return 2123;
    return 0;
}

} // namespace

extern "C" {

void AliaspRelocationRoutine(uint32_t level, BUFFER_DESCRIPTOR *d, ptrdiff_t offset) {
    size_t size = level == 0 ? sizeof(LOCALGROUP_INFO_0) : sizeof(LOCALGROUP_INFO_1);
    for (uint8_t *r = d->Buffer; r + size <= d->FixedDataEnd; r += size) {
        auto *g = reinterpret_cast<LOCALGROUP_INFO_1 *>(r);
        if (g->lgrpi1_name)
            g->lgrpi1_name += offset;
        if (level == 1 && g->lgrpi1_comment)
            g->lgrpi1_comment += offset;
    }
}

uint32_t NetLocalGroupEnum(const char *server, uint32_t level, void **buffer, uint32_t pref_max,
                           uint32_t *entries_read, uint32_t *total_entries,
                           uintptr_t *resume_handle) {
    if (!buffer || !entries_read || !total_entries)
        return kBadParameter;
    *buffer = nullptr;
    *entries_read = *total_entries = 0;
    if (level > 1)
        return kInvalidLevel;
    EnumContext *c = resume_handle ? reinterpret_cast<EnumContext *>(*resume_handle) : nullptr;
    if (resume_handle)
        *resume_handle = 0;
    uint32_t result = 0;
    if (!c) {
        c = static_cast<EnumContext *>(lmcalloc(1, sizeof(EnumContext)));
        if (!c)
            return 8;
        uint32_t builtin_count = 0, account_count = 0;
        result = UaspOpenDomain(server, 0x304, 0, &c->builtin, nullptr);
        if (result == 0)
            result = UaspOpenDomain(server, 0x304, 1, &c->account, nullptr);
        if (result == 0)
            result = AliasCount(c->builtin, &builtin_count);
        if (result == 0)
            result = AliasCount(c->account, &account_count);
        c->remaining = builtin_count + account_count;
        if (result != 0) {
            FreeEnumContext(c);
            return result;
        }
    }
    size_t fixed = level == 0 ? sizeof(LOCALGROUP_INFO_0) : sizeof(LOCALGROUP_INFO_1);
    BUFFER_DESCRIPTOR d{};
    uint32_t read = 0;
    while (result == 0) {
        if (c->batch_position >= c->count) {
            if (c->done)
                break;
            result = NextAliasBatch(c, pref_max);
            continue;
        }
        const SAMPR_RID_ENUMERATION &e = c->batch[c->batch_position];
        if (!GoodString(e.Name) || e.Name.Length == 0) {
            result = kInternal;
            break;
        }
        void *info = nullptr;
        const char *comment = nullptr;
        if (level == 1) {
            SAMPR_HANDLE alias = nullptr;
            result = AliaspOpenAlias2(c->in_account ? c->account : c->builtin, kAliasRead,
                                      e.RelativeId, &alias);
            if (result == 0) {
                result = AliaspGetInfo(alias, 1, &info);
                C_SamCloseHandle(alias);
            }
            if (result != 0)
                break;
            comment = static_cast<LOCALGROUP_INFO_1 *>(info)->lgrpi1_comment;
        }
        uint32_t comment_length = comment ? static_cast<uint32_t>(strlen(comment)) : 0;
        uint32_t need = static_cast<uint32_t>(fixed) + e.Name.Length + 1 +
                        (level == 1 ? comment_length + 1 : 0);
        result = NetpAllocateEnumBuffer(&d, 0, pref_max, need, AliaspRelocationRoutine, level);
        if (result == 0) {
            auto *r = reinterpret_cast<LOCALGROUP_INFO_1 *>(d.FixedDataEnd);
            d.FixedDataEnd += fixed;
            if (!NetpCopyStringToBuffer(e.Name.Buffer, e.Name.Length, d.FixedDataEnd,
                                        &d.EndOfVariableData, &r->lgrpi1_name) ||
                (level == 1 && !NetpCopyStringToBuffer(comment, comment_length, d.FixedDataEnd,
                                                       &d.EndOfVariableData, &r->lgrpi1_comment)))
                result = kInternal;
        }
        lmfree(info);
        if (result != 0)
            break;
        read++;
        c->batch_position++;
        if (c->remaining)
            c->remaining--;
    }
    if (result == 0 || result == 234) {
        *entries_read = read;
        *total_entries = read + c->remaining;
        *buffer = read ? d.Buffer : nullptr;
        if (!read)
            lmfree(d.Buffer);
        if (result == 234 && read == 0)
            result = 2123;
    } else {
        lmfree(d.Buffer);
    }
    if (result == 234 && resume_handle)
        *resume_handle = reinterpret_cast<uintptr_t>(c);
    else
        FreeEnumContext(c);
    return result;
}

} // extern "C"
