// Enumerations and display information of a domain: accounts in RID order from the RID table
// (a record is read only for a name longer than the table's prefix), batches cut at the
// caller's preferred length, and the display classes in rank order.
#include <string.h>

#include <algorithm>
#include <functional>
#include <mutex>

#include "samp.h"

using namespace ledger;

namespace ledger {

std::string entry_name(uint32_t domain, const uint8_t *e) {
    uint32_t len = SampGet32(e, SAMP_RID_ENTRY_NAME_LENGTH);
    if (len <= SAMP_NAME_PREFIX)
        return std::string((const char *)e + SAMP_RID_ENTRY_PREFIX, len);
    Obj o;
    uint32_t type = SampGet32(e, SAMP_RID_ENTRY_TYPE);
    if (load(domain, SampGet32(e, SAMP_RID_ENTRY_RID), type, o) != 0)
        return std::string((const char *)e + SAMP_RID_ENTRY_PREFIX, SAMP_NAME_PREFIX);
    return o.text(1);
}

NTSTATUS enum_batch_of(size_t total, const std::function<EnumEntry(size_t)> &at_index,
                       uint32_t *context, uint32_t preferred, SAMPR_ENUMERATION_BUFFER **buffer,
                       uint32_t *count) {
    if (!context || !buffer || !count)
        return kInvalidParameter;
    *buffer = nullptr;
    *count = 0;
    uint32_t at = *context;
    if (at > total || (at == total && at != 0))
        return kNoMoreEntries;
    std::vector<EnumEntry> batch;
    size_t used = 0;
    while (at + batch.size() < total) {
        batch.push_back(at_index(at + batch.size()));
        used += sizeof(SAMPR_RID_ENUMERATION) + batch.back().name.size() + 1;
        if (used > preferred)
            break;
    }
    size_t n = batch.size();
    SAMPR_ENUMERATION_BUFFER *b = static_cast<SAMPR_ENUMERATION_BUFFER *>(lmcalloc(1, sizeof *b));
    if (!b)
        return kNoMemory;
    if (n) {
        b->Buffer =
            static_cast<SAMPR_RID_ENUMERATION *>(lmcalloc(n, sizeof(SAMPR_RID_ENUMERATION)));
        if (!b->Buffer) {
            lmfree(b);
            return kNoMemory;
        }
    }
    for (size_t i = 0; i < n; i++) {
        b->Buffer[i].RelativeId = batch[i].rid;
        if (!dup_string(b->Buffer[i].Name, batch[i].name)) {
            for (size_t k = 0; k < i; k++)
                lmfree(b->Buffer[k].Name.Buffer);
            lmfree(b->Buffer);
            lmfree(b);
            return kNoMemory;
        }
    }
    b->EntriesRead = (uint32_t)n;
    *buffer = b;
    *count = (uint32_t)n;
    *context = at + (uint32_t)n;
    return at + n < total ? kMoreEntries : 0;
}

NTSTATUS enum_batch(const std::vector<EnumEntry> &all, uint32_t *context, uint32_t preferred,
                    SAMPR_ENUMERATION_BUFFER **buffer, uint32_t *count) {
    return enum_batch_of(
        all.size(), [&](size_t i) { return all[i]; }, context, preferred, buffer, count);
}

} // namespace ledger

namespace {

// Lists of RID-table slots derived from a table, kept while the table does not change: the
// accounts of a type in RID order (users by control word), or a display class by rank.
struct SlotList {
    uint64_t generation = ~0ull;
    uint32_t domain = 0, type = 0, filter = 0;
    int cls = 0;
    std::vector<uint32_t> slots;
};
SlotList lists[8];
uint32_t next_list;
std::mutex lists_mu; // readers of the store run side by side

// A copy: another reader may replace the cached list once the mutex is released.
std::vector<uint32_t> slot_list(uint32_t domain, uint32_t type, uint32_t filter, int cls) {
    std::lock_guard<std::mutex> g(lists_mu);
    for (SlotList &l : lists)
        if (l.generation == rid_table_generation && l.domain == domain && l.type == type &&
            l.filter == filter && l.cls == cls)
            return l.slots;
    SlotList &l = lists[next_list++ % 8];
    l.generation = rid_table_generation;
    l.domain = domain;
    l.type = type;
    l.filter = filter;
    l.cls = cls;
    l.slots.clear();
    const SAMP_HASH_TABLE &t = SampDefinedDomains[domain].RidToKey;
    for (uint32_t i = 0; i < t.EntryCount; i++) {
        const uint8_t *e = SampEntry(&t, i);
        uint32_t ty = SampGet32(e, SAMP_RID_ENTRY_TYPE);
        if (type) {
            if (ty != type || (filter && !(SampGet32(e, SAMP_RID_ENTRY_UAC) & filter)))
                continue;
        } else if (ty < SampGroupObjectType || ty > SampUserObjectType ||
                   SampDisplayClass(ty, SampGet32(e, SAMP_RID_ENTRY_UAC)) != cls) {
            continue;
        }
        l.slots.push_back(i);
    }
    uint32_t key = type ? SAMP_RID_ENTRY_RID : SAMP_RID_ENTRY_RANK;
    std::sort(l.slots.begin(), l.slots.end(), [&](uint32_t a, uint32_t b) {
        return (int64_t)(type ? SampGet32(SampEntry(&t, a), key)
                              : (int32_t)SampGet32(SampEntry(&t, a), key)) <
               (int64_t)(type ? SampGet32(SampEntry(&t, b), key)
                              : (int32_t)SampGet32(SampEntry(&t, b), key));
    });
    return l.slots;
}

const uint8_t *slot_entry(uint32_t domain, uint32_t slot) {
    return SampEntry(&SampDefinedDomains[domain].RidToKey, slot);
}

NTSTATUS enumerate(SAMPR_HANDLE domain, uint32_t type, uint32_t filter, uint32_t *context,
                   SAMPR_ENUMERATION_BUFFER **buffer, uint32_t preferred, uint32_t *count) {
    HandleInfo hi;
    NTSTATUS s = begin(domain, HANDLE_DOMAIN, DOMAIN_LIST_ACCOUNTS, hi);
    if (s)
        return s;
    StoreLock lk(false);
    if ((s = lk.status()) != 0)
        return s;
    // Only the names of the batch are needed: cut the list before reading long names.
    if (!context)
        return kInvalidParameter;
    std::vector<uint32_t> all = slot_list(hi.domain, type, filter, 0);
    uint32_t d = hi.domain;
    return enum_batch_of(
        all.size(),
        [&](size_t i) {
            const uint8_t *e = slot_entry(d, all[i]);
            return EnumEntry{SampGet32(e, SAMP_RID_ENTRY_RID), entry_name(d, e)};
        },
        context, preferred, buffer, count);
}

// Display class of a display information class.
int display_class(uint32_t info_class) {
    switch (info_class) {
    case 1:
    case 4:
        return SAMP_CLASS_USER;
    case 2:
        return SAMP_CLASS_MACHINE;
    case 3:
    case 5:
        return SAMP_CLASS_GROUP;
    }
    return SAMP_CLASS_NONE;
}

// The entries of a display class by rank.
std::vector<const uint8_t *> ranked(uint32_t domain, int cls) {
    std::vector<uint32_t> slots = slot_list(domain, 0, 0, cls);
    std::vector<const uint8_t *> by_rank;
    by_rank.reserve(slots.size());
    for (uint32_t s : slots)
        by_rank.push_back(slot_entry(domain, s));
    return by_rank;
}

void free_display(uint32_t info_class, SAMPR_DISPLAY_INFO_BUFFER *b);

NTSTATUS display(SAMPR_HANDLE domain, uint32_t info_class, uint32_t index, uint32_t count,
                 uint32_t preferred, uint32_t *total_available, uint32_t *total_returned,
                 SAMPR_DISPLAY_INFO_BUFFER *buffer) {
    HandleInfo hi;
    NTSTATUS s = begin(domain, HANDLE_DOMAIN, DOMAIN_LIST_ACCOUNTS, hi);
    if (s)
        return s;
    if (!buffer || !total_returned || (!total_available && info_class < 4))
        return kInvalidParameter;
    buffer->EntriesRead = 0;
    buffer->Buffer = nullptr;
    *total_returned = 0;
    if (total_available)
        *total_available = 0;
    int cls = display_class(info_class);
    if (cls == SAMP_CLASS_NONE)
        return kInvalidInfoClass;
    StoreLock lk(false);
    if ((s = lk.status()) != 0)
        return s;
    std::vector<const uint8_t *> all = ranked(hi.domain, cls);
    uint32_t avail = 0;
    for (const uint8_t *e : all)
        avail += SampGet32(e, SAMP_RID_ENTRY_DISPLAY_SIZE);
    if (total_available)
        *total_available = avail;
    size_t n = 0;
    uint32_t used = 0;
    while (index + n < all.size() && n < count) {
        const uint8_t *e = all[index + n];
        used += info_class >= 4 ? (uint32_t)sizeof(SAMPR_DOMAIN_DISPLAY_OEM) +
                                      SampGet32(e, SAMP_RID_ENTRY_NAME_LENGTH)
                                : SampGet32(e, SAMP_RID_ENTRY_DISPLAY_SIZE);
        n++;
        if (used > preferred)
            break;
    }
    static const size_t kSize[6] = {0,
                                    sizeof(SAMPR_DOMAIN_DISPLAY_USER),
                                    sizeof(SAMPR_DOMAIN_DISPLAY_MACHINE),
                                    sizeof(SAMPR_DOMAIN_DISPLAY_GROUP),
                                    sizeof(SAMPR_DOMAIN_DISPLAY_OEM),
                                    sizeof(SAMPR_DOMAIN_DISPLAY_OEM)};
    if (n == 0)
        return 0;
    uint8_t *arr = static_cast<uint8_t *>(lmcalloc(n, kSize[info_class]));
    if (!arr)
        return kNoMemory;
    buffer->Buffer = arr;
    bool ok = true;
    for (size_t i = 0; i < n && ok; i++) {
        const uint8_t *e = all[index + i];
        uint32_t rid = SampGet32(e, SAMP_RID_ENTRY_RID);
        uint32_t rank = (uint32_t)SampGet32(e, SAMP_RID_ENTRY_RANK);
        if (info_class >= 4) {
            SAMPR_DOMAIN_DISPLAY_OEM &d = reinterpret_cast<SAMPR_DOMAIN_DISPLAY_OEM *>(arr)[i];
            d.Index = rank;
            ok = dup_string(d.OemName, entry_name(hi.domain, e));
            buffer->EntriesRead++;
            continue;
        }
        Obj o;
        uint32_t type = SampGet32(e, SAMP_RID_ENTRY_TYPE);
        if ((s = load(hi.domain, rid, type, o)) != 0) {
            ok = false;
            break;
        }
        if (info_class == 1) {
            SAMPR_DOMAIN_DISPLAY_USER &d = reinterpret_cast<SAMPR_DOMAIN_DISPLAY_USER *>(arr)[i];
            d.Index = rank;
            d.Rid = rid;
            d.AccountControl = o.u32(SAMP_USER_ACCOUNT_CONTROL);
            ok = dup_string(d.AccountName, o.text(SAMP_USER_ATTR_ACCOUNT_NAME)) &&
                 dup_string(d.AdminComment, o.text(SAMP_USER_ATTR_ADMIN_COMMENT)) &&
                 dup_string(d.FullName, o.text(SAMP_USER_ATTR_FULL_NAME));
        } else if (info_class == 2) {
            SAMPR_DOMAIN_DISPLAY_MACHINE &d =
                reinterpret_cast<SAMPR_DOMAIN_DISPLAY_MACHINE *>(arr)[i];
            d.Index = rank;
            d.Rid = rid;
            d.AccountControl = o.u32(SAMP_USER_ACCOUNT_CONTROL);
            ok = dup_string(d.AccountName, o.text(SAMP_USER_ATTR_ACCOUNT_NAME)) &&
                 dup_string(d.AdminComment, o.text(SAMP_USER_ATTR_ADMIN_COMMENT));
        } else {
            SAMPR_DOMAIN_DISPLAY_GROUP &d = reinterpret_cast<SAMPR_DOMAIN_DISPLAY_GROUP *>(arr)[i];
            d.Index = rank;
            d.Rid = rid;
            d.Attributes = o.u32(SAMP_GROUP_ATTRIBUTES);
            ok = dup_string(d.AccountName, o.text(SAMP_GROUP_ATTR_NAME)) &&
                 dup_string(d.AdminComment, o.text(SAMP_GROUP_ATTR_COMMENT));
        }
        buffer->EntriesRead++;
    }
    if (!ok) {
        free_display(info_class, buffer);
        return s ? s : kNoMemory;
    }
    *total_returned = used;
    return index + n < all.size() ? kMoreEntries : 0;
}

void free_display(uint32_t info_class, SAMPR_DISPLAY_INFO_BUFFER *b) {
    if (!b || !b->Buffer)
        return;
    for (uint32_t i = 0; i < b->EntriesRead; i++) {
        switch (info_class) {
        case 1: {
            SAMPR_DOMAIN_DISPLAY_USER &d = static_cast<SAMPR_DOMAIN_DISPLAY_USER *>(b->Buffer)[i];
            lmfree(d.AccountName.Buffer);
            lmfree(d.AdminComment.Buffer);
            lmfree(d.FullName.Buffer);
            break;
        }
        case 2: {
            SAMPR_DOMAIN_DISPLAY_MACHINE &d =
                static_cast<SAMPR_DOMAIN_DISPLAY_MACHINE *>(b->Buffer)[i];
            lmfree(d.AccountName.Buffer);
            lmfree(d.AdminComment.Buffer);
            break;
        }
        case 3: {
            SAMPR_DOMAIN_DISPLAY_GROUP &d = static_cast<SAMPR_DOMAIN_DISPLAY_GROUP *>(b->Buffer)[i];
            lmfree(d.AccountName.Buffer);
            lmfree(d.AdminComment.Buffer);
            break;
        }
        case 4:
        case 5:
            lmfree(static_cast<SAMPR_DOMAIN_DISPLAY_OEM *>(b->Buffer)[i].OemName.Buffer);
            break;
        }
    }
    lmfree(b->Buffer);
    b->Buffer = nullptr;
    b->EntriesRead = 0;
}

NTSTATUS display_index(SAMPR_HANDLE domain, uint32_t info_class, const MBSCHAR_STRING *prefix,
                       uint32_t *index) {
    HandleInfo hi;
    NTSTATUS s = begin(domain, HANDLE_DOMAIN, DOMAIN_LIST_ACCOUNTS, hi);
    if (s)
        return s;
    if (!index || !prefix || (prefix->Length && !prefix->Buffer))
        return kInvalidParameter;
    int cls = display_class(info_class);
    if (cls == SAMP_CLASS_NONE)
        return kInvalidInfoClass;
    StoreLock lk(false);
    if ((s = lk.status()) != 0)
        return s;
    std::vector<const uint8_t *> all = ranked(hi.domain, cls);
    // Ranks ascend with the names ignoring case: the first name not below the prefix.
    size_t lo = 0, hi_ = all.size();
    while (lo < hi_) {
        size_t mid = (lo + hi_) / 2;
        std::string n = entry_name(hi.domain, all[mid]);
        MBSCHAR_STRING m{(uint16_t)n.size(), (uint16_t)n.size(), n.data()};
        if (RtlCompareMbsCharString(&m, prefix, 1) < 0)
            lo = mid + 1;
        else
            hi_ = mid;
    }
    if (lo == all.size())
        return kNoMoreEntries;
    *index = (uint32_t)SampGet32(all[lo], SAMP_RID_ENTRY_RANK);
    return 0;
}

} // namespace

extern "C" {

NTSTATUS VorSamrEnumerateGroupsInDomain(SAMPR_HANDLE domain, uint32_t *context,
                                        SAMPR_ENUMERATION_BUFFER **buffer, uint32_t preferred,
                                        uint32_t *count) {
    return enumerate(domain, SampGroupObjectType, 0, context, buffer, preferred, count);
}

NTSTATUS VorSamrEnumerateUsersInDomain(SAMPR_HANDLE domain, uint32_t *context, uint32_t filter,
                                       SAMPR_ENUMERATION_BUFFER **buffer, uint32_t preferred,
                                       uint32_t *count) {
    return enumerate(domain, SampUserObjectType, filter, context, buffer, preferred, count);
}

NTSTATUS VorSamrEnumerateAliasesInDomain(SAMPR_HANDLE domain, uint32_t *context,
                                         SAMPR_ENUMERATION_BUFFER **buffer, uint32_t preferred,
                                         uint32_t *count) {
    return enumerate(domain, SampAliasObjectType, 0, context, buffer, preferred, count);
}

NTSTATUS VorSamrQueryDisplayInformation(SAMPR_HANDLE domain, uint32_t info_class, uint32_t index,
                                        uint32_t count, uint32_t preferred,
                                        uint32_t *total_available, uint32_t *total_returned,
                                        SAMPR_DISPLAY_INFO_BUFFER *buffer) {
    return display(domain, info_class, index, count, preferred, total_available, total_returned,
                   buffer);
}
NTSTATUS VorSamrQueryDisplayInformation2(SAMPR_HANDLE domain, uint32_t info_class, uint32_t index,
                                         uint32_t count, uint32_t preferred,
                                         uint32_t *total_available, uint32_t *total_returned,
                                         SAMPR_DISPLAY_INFO_BUFFER *buffer) {
    return display(domain, info_class, index, count, preferred, total_available, total_returned,
                   buffer);
}
NTSTATUS VorSamrQueryDisplayInformation3(SAMPR_HANDLE domain, uint32_t info_class, uint32_t index,
                                         uint32_t count, uint32_t preferred,
                                         uint32_t *total_available, uint32_t *total_returned,
                                         SAMPR_DISPLAY_INFO_BUFFER *buffer) {
    return display(domain, info_class, index, count, preferred, total_available, total_returned,
                   buffer);
}

NTSTATUS VorSamrGetDisplayEnumerationIndex(SAMPR_HANDLE domain, uint32_t info_class,
                                           const MBSCHAR_STRING *prefix, uint32_t *index) {
    return display_index(domain, info_class, prefix, index);
}
NTSTATUS VorSamrGetDisplayEnumerationIndex2(SAMPR_HANDLE domain, uint32_t info_class,
                                            const MBSCHAR_STRING *prefix, uint32_t *index) {
    return display_index(domain, info_class, prefix, index);
}

void SamIFree_SAMPR_DISPLAY_INFO_BUFFER(SAMPR_DISPLAY_INFO_BUFFER *buffer, uint32_t info_class) {
    free_display(info_class, buffer);
}

} // extern "C"
