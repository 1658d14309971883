// Who an account is on a server: name and SID translation through its LSA, and the account
// domain's display pages.
#include <string.h>

#include "core/alloc.h"
#include "core/ntstatus.h"
#include "ledger/sam.h"
#include "netstub/lsa.h"
#include "netstub/netapi32.h"
#include "netstub/sam.h"
#include "netstub/userlevels.h"
#include "samnames.h"

namespace {

using netapi32::GoodString;

constexpr uint32_t kLookupAccess = 0x801;
constexpr uint32_t kListAccounts = 0x100;
constexpr uint32_t kUserNotFound = 2221, kBufferTooSmall = 2123, kInternal = 2140;

bool IsAccountUse(uint16_t use) {
    return use == 1 || use == 2 || use == 4 || use == 5;
}

// A counted string as the server sent it: the length within the maximum and a text behind it.

// The referenced domain of a translation, or null when the index names none.
const LSAPR_TRUST_INFORMATION *DomainAt(const LSAPR_REFERENCED_DOMAIN_LIST *list, int32_t index) {
    if (!list || !list->Domains || index < 0 || static_cast<uint32_t>(index) >= list->Entries)
        return nullptr;
    return &list->Domains[index];
}

// Copies length bytes into the caller's buffer of *size bytes: 2123 with the needed size
// stored when short; else the bytes, a NUL when there is room, and the length stored.
uint32_t CopyOut(const void *source, uint32_t length, void *out, uint32_t *size) {
    if (*size < length || (length && !out)) {
        *size = length;
        return kBufferTooSmall;
    }
    if (length)
        memcpy(out, source, length);
    if (out && *size > length)
        static_cast<char *>(out)[length] = '\0';
    *size = length;
    return 0;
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

uint32_t Status(NTSTATUS status) {
    return status == STATUS_NONE_MAPPED ? kUserNotFound : NtStatusToApiStatus(status);
}

// The size a display entry needs in the result buffer.
uint64_t EntrySize(uint32_t level, const void *entry) {
    switch (level) {
    case 1: {
        auto *u = static_cast<const SAMPR_DOMAIN_DISPLAY_USER *>(entry);
        return sizeof(NET_DISPLAY_USER) + u->AccountName.Length + u->AdminComment.Length +
               u->FullName.Length + 3;
    }
    case 2: {
        auto *m = static_cast<const SAMPR_DOMAIN_DISPLAY_MACHINE *>(entry);
        return sizeof(NET_DISPLAY_MACHINE) + m->AccountName.Length + m->AdminComment.Length + 2;
    }
    default: {
        auto *g = static_cast<const SAMPR_DOMAIN_DISPLAY_GROUP *>(entry);
        return sizeof(NET_DISPLAY_GROUP) + g->AccountName.Length + g->AdminComment.Length + 2;
    }
    }
}

const void *EntryAt(uint32_t level, const void *batch, uint32_t i) {
    switch (level) {
    case 1:
        return static_cast<const SAMPR_DOMAIN_DISPLAY_USER *>(batch) + i;
    case 2:
        return static_cast<const SAMPR_DOMAIN_DISPLAY_MACHINE *>(batch) + i;
    default:
        return static_cast<const SAMPR_DOMAIN_DISPLAY_GROUP *>(batch) + i;
    }
}

// Every entry's strings well formed and a name present.
bool GoodEntry(uint32_t level, const void *entry) {
    switch (level) {
    case 1: {
        auto *u = static_cast<const SAMPR_DOMAIN_DISPLAY_USER *>(entry);
        return u->AccountName.Length && GoodString(u->AccountName) && GoodString(u->AdminComment) &&
               GoodString(u->FullName);
    }
    case 2: {
        auto *m = static_cast<const SAMPR_DOMAIN_DISPLAY_MACHINE *>(entry);
        return m->AccountName.Length && GoodString(m->AccountName) && GoodString(m->AdminComment);
    }
    default: {
        auto *g = static_cast<const SAMPR_DOMAIN_DISPLAY_GROUP *>(entry);
        return g->AccountName.Length && GoodString(g->AccountName) && GoodString(g->AdminComment);
    }
    }
}

bool Pack(BUFFER_DESCRIPTOR *d, const MBSCHAR_STRING &s, char **out) {
    return NetpCopyStringToBuffer(s.Buffer, s.Length, d->FixedDataEnd, &d->EndOfVariableData,
                                  out) != 0;
}

// Packs one entry whose room NetpAllocateEnumBuffer made.
bool PackEntry(uint32_t level, const void *entry, BUFFER_DESCRIPTOR *d) {
    switch (level) {
    case 1: {
        auto *u = static_cast<const SAMPR_DOMAIN_DISPLAY_USER *>(entry);
        auto *r = reinterpret_cast<NET_DISPLAY_USER *>(d->FixedDataEnd);
        d->FixedDataEnd += sizeof *r;
        r->usri1_flags = NetpAccountControlToFlags(u->AccountControl, nullptr);
        r->usri1_user_id = u->Rid;
        r->usri1_next_index = u->Index;
        return Pack(d, u->AccountName, &r->usri1_name) &&
               Pack(d, u->AdminComment, &r->usri1_comment) &&
               Pack(d, u->FullName, &r->usri1_full_name);
    }
    case 2: {
        auto *m = static_cast<const SAMPR_DOMAIN_DISPLAY_MACHINE *>(entry);
        auto *r = reinterpret_cast<NET_DISPLAY_MACHINE *>(d->FixedDataEnd);
        d->FixedDataEnd += sizeof *r;
        r->usri2_flags = NetpAccountControlToFlags(m->AccountControl, nullptr);
        r->usri2_user_id = m->Rid;
        r->usri2_next_index = m->Index;
        return Pack(d, m->AccountName, &r->usri2_name) &&
               Pack(d, m->AdminComment, &r->usri2_comment);
    }
    default: {
        auto *g = static_cast<const SAMPR_DOMAIN_DISPLAY_GROUP *>(entry);
        auto *r = reinterpret_cast<NET_DISPLAY_GROUP *>(d->FixedDataEnd);
        d->FixedDataEnd += sizeof *r;
        r->grpi3_group_id = g->Rid;
        r->grpi3_attributes = g->Attributes;
        r->grpi3_next_index = g->Index;
        return Pack(d, g->AccountName, &r->grpi3_name) &&
               Pack(d, g->AdminComment, &r->grpi3_comment);
    }
    }
}

} // namespace

extern "C" {

uint32_t NetLookupAccountName(const char *server, const char *account, PSID sid, uint32_t *sid_size,
                              char *domain, uint32_t *domain_size, uint32_t *use) {
    if (!account || !sid_size || !domain_size || !use)
        return 87;
    size_t length = strlen(account);
    if (length > 0xFFFE)
        return 87;
    LSAPR_HANDLE policy = nullptr;
    NTSTATUS status = OpenPolicy(server, kLookupAccess, &policy);
    if (status != STATUS_SUCCESS)
        return NtStatusToApiStatus(status);
    MBSCHAR_STRING name = {static_cast<uint16_t>(length), static_cast<uint16_t>(length + 1),
                           const_cast<char *>(account)};
    LSAPR_REFERENCED_DOMAIN_LIST *domains = nullptr;
    LSA_TRANSLATED_SID *sids = nullptr;
    uint32_t mapped = 0;
    status = LsaICLookupNames(policy, 1, &name, &domains, &sids, 1, &mapped);
    LsaClose(&policy);

    uint32_t result = 0;
    const LSAPR_TRUST_INFORMATION *d = nullptr;
    if (NT_ERROR(status)) {
        result = Status(status);
    } else if (!sids) {
        result = kInternal;
    } else {
        d = DomainAt(domains, sids[0].DomainIndex);
        if (d && !GoodString(d->Name))
            result = kInternal;
    }
    if (result == 0 && (!IsAccountUse(sids[0].Use) || !d)) {
        // A domain, an unknown use, or a name no referenced domain holds.
        if (d && sids[0].Use == 3)
            CopyOut(d->Name.Buffer, d->Name.Length, domain, domain_size);
        result = kUserNotFound;
    }
    if (result == 0 && !RtlValidSid(d->Sid))
        result = kInternal;
    PSID built = nullptr;
    if (result == 0 && RtlBuildExtendedSid(&built, d->Sid, sids[0].RelativeId) != STATUS_SUCCESS)
        result = 8;
    if (result == 0)
        result = CopyOut(d->Name.Buffer, d->Name.Length, domain, domain_size);
    if (result == 0) {
        uint32_t size = RtlLengthRequiredSid(static_cast<SID *>(built)->SubAuthorityCount);
        if (*sid_size < size || !sid) {
            *sid_size = size;
            result = kBufferTooSmall;
        } else {
            memcpy(sid, built, size);
            *sid_size = size;
            *use = sids[0].Use;
        }
    }
    lmfree(built);
    lmfree(sids);
    FreeDomains(domains);
    return result;
}

uint32_t NetLookupAccountSid(const char *server, PSID sid, char *name, uint32_t *name_size,
                             char *domain, uint32_t *domain_size, uint32_t *use) {
    if (!RtlValidSid(sid) || !name_size || !domain_size || !use)
        return 87;
    LSAPR_HANDLE policy = nullptr;
    NTSTATUS status = OpenPolicy(server, kLookupAccess, &policy);
    if (status != STATUS_SUCCESS)
        return NtStatusToApiStatus(status);
    LSAPR_REFERENCED_DOMAIN_LIST *domains = nullptr;
    LSAPR_TRANSLATED_NAME *names = nullptr;
    uint32_t mapped = 0;
    status = LsaICLookupSids(policy, 1, &sid, &domains, &names, 1, &mapped);
    LsaClose(&policy);

    uint32_t result = 0;
    const LSAPR_TRUST_INFORMATION *d = nullptr;
    if (NT_ERROR(status))
        result = Status(status);
    else if (!names || !GoodString(names[0].Name))
        result = kInternal;
    else if (!IsAccountUse(names[0].Use) || !(d = DomainAt(domains, names[0].DomainIndex)))
        result = kUserNotFound;
    else if (!GoodString(d->Name))
        result = kInternal;
    if (result == 0)
        result = CopyOut(d->Name.Buffer, d->Name.Length, domain, domain_size);
    if (result == 0)
        result = CopyOut(names[0].Name.Buffer, names[0].Name.Length, name, name_size);
    if (result == 0)
        *use = names[0].Use;
    if (names)
        lmfree(names[0].Name.Buffer);
    lmfree(names);
    FreeDomains(domains);
    return result;
}

uint32_t NetQueryDisplayInformation(const char *server, uint32_t level, uint32_t index,
                                    uint32_t entries, uint32_t pref_max, uint32_t *returned,
                                    void **buffer) {
    if (!returned || !buffer)
        return 87;
    *returned = 0;
    *buffer = nullptr;
    if (level < 1 || level > 3)
        return 124;
    SAMPR_HANDLE dom = nullptr;
    uint32_t result = UaspOpenDomain(server, kListAccounts, 1, &dom, nullptr);
    if (result != 0)
        return result;
    uint32_t available = 0, total = 0, count = 0;
    void *batch = nullptr;
    NTSTATUS status = C_SamQueryDisplayInformation(dom, level, index, entries, pref_max, &available,
                                                   &total, &count, &batch);
    UaspCloseDomain(dom);
    if (status == STATUS_NO_MORE_ENTRIES || (!NT_ERROR(status) && count == 0)) {
        SAMPR_DISPLAY_INFO_BUFFER b{count, batch};
        SamIFree_SAMPR_DISPLAY_INFO_BUFFER(&b, level);
        return status == STATUS_MORE_ENTRIES ? 234 : 0;
    }
    if (NT_ERROR(status))
        return NtStatusToApiStatus(status);
    BUFFER_DESCRIPTOR d{};
    if (!batch)
        result = kInternal;
    for (uint32_t i = 0; result == 0 && i < count; i++) {
        const void *entry = EntryAt(level, batch, i);
        if (!GoodEntry(level, entry)) {
            result = kInternal;
            break;
        }
        uint64_t need = EntrySize(level, entry);
        result = NetpAllocateEnumBuffer(&d, 0, 0xFFFFFFFF, static_cast<uint32_t>(need),
                                        DisplayRelocationRoutine, level);
        if (result == 0 && !PackEntry(level, entry, &d))
            result = kInternal;
        else if (result == 234)
            result = kInternal; // no limit was set: the result cannot be this large
    }
    SAMPR_DISPLAY_INFO_BUFFER b{count, batch};
    SamIFree_SAMPR_DISPLAY_INFO_BUFFER(&b, level);
    if (result != 0) {
        lmfree(d.Buffer);
        return result;
    }
    *returned = count;
    *buffer = d.Buffer;
    return status == STATUS_MORE_ENTRIES ? 234 : 0;
}

uint32_t NetGetDisplayInformationIndex(const char *server, uint32_t level, const char *prefix,
                                       uint32_t *index) {
    if (level < 1 || level > 3)
        return 124;
    if (!prefix || !index || strlen(prefix) > 0xFFFE)
        return 87;
    SAMPR_HANDLE dom = nullptr;
    uint32_t result = UaspOpenDomain(server, kListAccounts, 1, &dom, nullptr);
    if (result != 0)
        return result;
    size_t length = strlen(prefix);
    MBSCHAR_STRING p = {static_cast<uint16_t>(length), static_cast<uint16_t>(length + 1),
                        const_cast<char *>(prefix)};
    NTSTATUS status = C_SamGetDisplayEnumerationIndex(dom, level, &p, index);
    UaspCloseDomain(dom);
    return NT_ERROR(status) ? NtStatusToApiStatus(status) : 0;
}

void DisplayRelocationRoutine(uint32_t level, BUFFER_DESCRIPTOR *d, ptrdiff_t offset) {
    auto move = [offset](char *&p) {
        if (p)
            p += offset;
    };
    if (level == 1) {
        for (auto *r = reinterpret_cast<NET_DISPLAY_USER *>(d->Buffer);
             r < reinterpret_cast<NET_DISPLAY_USER *>(d->FixedDataEnd); r++) {
            move(r->usri1_name);
            move(r->usri1_comment);
            move(r->usri1_full_name);
        }
    } else if (level == 2) {
        for (auto *r = reinterpret_cast<NET_DISPLAY_MACHINE *>(d->Buffer);
             r < reinterpret_cast<NET_DISPLAY_MACHINE *>(d->FixedDataEnd); r++) {
            move(r->usri2_name);
            move(r->usri2_comment);
        }
    } else {
        for (auto *r = reinterpret_cast<NET_DISPLAY_GROUP *>(d->Buffer);
             r < reinterpret_cast<NET_DISPLAY_GROUP *>(d->FixedDataEnd); r++) {
            move(r->grpi3_name);
            move(r->grpi3_comment);
        }
    }
}

} // extern "C"
