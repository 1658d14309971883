// The hash-table check of a domain file: the file's three tables are installed as the accounts
// library's domain, so every object is looked up through the library's own probing; each
// object must be found with its key, type, ID and display data, claim its entry once, leave no
// entry unclaimed, and the ranks of every display class must follow the name order. Only
// counts: a repair writes fresh tables.
#include <string.h>

#include <map>

#include "core/alloc.h"
#include "core/util.h"
#include "fsck.h"

namespace fsck {

namespace {

const char *const kWord[10] = {"server", "domain",  "group", "alias",  "user",
                               "policy", "account", "trust", "secret", "membership"};

struct Tables {
    std::vector<uint8_t> claimed[3];
};

void install(SAMP_HASH_TABLE *t, uint32_t kind, const HashArea &a) {
    void *copy = nullptr;
    if (a.length) {
        copy = lmmalloc(a.length);
        if (copy)
            memcpy(copy, a.data.data(), a.length);
    }
    if (!copy || SampInstallTable(t, kind, copy, a.length, a.arg1, a.arg2) != 0) {
        if (copy)
            lmfree(copy);
        SampFreeTable(t);
        memset(t, 0, sizeof *t);
    }
}

uint32_t display_size(const Object &o, uint32_t version) {
    auto len = [&](uint32_t a) { return (uint32_t)o.val[a].size(); };
    switch (o.type) {
    case SampGroupObjectType:
        return 28 + 2 * (len(SAMP_GROUP_ATTR_NAME) + len(SAMP_GROUP_ATTR_COMMENT));
    case SampAliasObjectType:
        return 28 + 2 * (len(SAMP_ALIAS_ATTR_NAME) + len(SAMP_ALIAS_ATTR_COMMENT));
    case SampUserObjectType: {
        uint32_t uac = o.u32(SAMP_USER_ACCOUNT_CONTROL), size = 0;
        uint32_t machine =
            28 + 2 * (len(SAMP_USER_ATTR_ACCOUNT_NAME) + len(SAMP_USER_ATTR_ADMIN_COMMENT));
        if (uac & 0x18)
            size = 36 + 2 * (len(SAMP_USER_ATTR_ACCOUNT_NAME) + len(SAMP_USER_ATTR_FULL_NAME) +
                             len(SAMP_USER_ATTR_ADMIN_COMMENT));
        if (uac & 0x180)
            size = machine;
        if ((uac & 0x40) && version > SAMP_REVISION_PREVIOUS)
            size = machine;
        return size;
    }
    }
    return 0;
}

const Bytes *name_of(const Object &o) {
    switch (o.type) {
    case SampGroupObjectType:
        return &o.val[SAMP_GROUP_ATTR_NAME];
    case SampAliasObjectType:
        return &o.val[SAMP_ALIAS_ATTR_NAME];
    case SampUserObjectType:
        return &o.val[SAMP_USER_ATTR_ACCOUNT_NAME];
    case SampSecretObjectType:
        return &o.val[SAMP_SECRET_ATTR_NAME];
    }
    return nullptr;
}

const Bytes *sid_of(const Object &o) {
    switch (o.type) {
    case SampAccountObjectType:
        return &o.val[SAMP_ACCOUNT_ATTR_SID];
    case SampTrustObjectType:
        return &o.val[SAMP_TRUST_ATTR_SID];
    case SampMembershipObjectType:
        return &o.val[SAMP_MEMBERSHIP_ATTR_SID];
    }
    return nullptr;
}

void claim(std::vector<uint8_t> &marks, uint32_t index, uint32_t id, bool verbose) {
    if (index >= marks.size())
        return;
    if (marks[index])
        problem(kBadEntry, verbose, (int)id);
    else
        marks[index] = 1;
}

void by_rid(const Object &o, uint32_t d, uint32_t version, Tables &t, bool verbose) {
    const char *w = kWord[o.type];
    uint32_t rid = o.type == SampDomainObjectType ? 0 : o.id();
    uint32_t index;
    if (SampLookupIndexByRid(rid, d, &index) != 0) {
        problem(kNotInTable, verbose, w, "RID", (int)rid);
        return;
    }
    const uint8_t *e = SampEntry(&SampDefinedDomains[d].RidToKey, index);
    uint32_t uac = o.type == SampUserObjectType ? o.u32(SAMP_USER_ACCOUNT_CONTROL) : 0;
    if (SampGet32(e, SAMP_RID_ENTRY_UAC) != uac)
        problem(kWrongControl, verbose, w, (int)rid);
    uint32_t size = SampGet32(e, SAMP_RID_ENTRY_DISPLAY_SIZE);
    bool zero_ok = version == SAMP_REVISION_PREVIOUS && size == 0 &&
                   (o.type == SampGroupObjectType || o.type == SampAliasObjectType);
    if (!zero_ok && size != display_size(o, version))
        problem(kWrongDisplaySize, verbose, w, (int)rid);
    const Bytes *name = name_of(o);
    uint32_t nlen = name ? (uint32_t)name->size() : 0;
    if (SampGet32(e, SAMP_RID_ENTRY_NAME_LENGTH) != nlen)
        problem(kWrongNameLength, verbose, w, (int)rid);
    char want[SAMP_NAME_PREFIX + 1] = {0}, have[SAMP_NAME_PREFIX + 1] = {0};
    if (name && !name->empty())
        memcpy(want, name->data(), nlen < SAMP_NAME_PREFIX ? nlen : SAMP_NAME_PREFIX);
    memcpy(have, e + SAMP_RID_ENTRY_PREFIX, SAMP_NAME_PREFIX);
    if (strncmpi(have, want, SAMP_NAME_PREFIX) != 0)
        problem(kWrongPrefix, verbose, w, (int)rid);
    if ((int32_t)SampGet32(e, SAMP_RID_ENTRY_KEY) != o.key)
        problem(kWrongKey, verbose, w, "RID", (int)rid);
    if (SampGet32(e, SAMP_RID_ENTRY_TYPE) != o.type)
        problem(kWrongType, verbose, w, "RID", (int)rid);
    claim(t.claimed[0], index, rid, verbose);
}

void by_other(const Object &o, uint32_t d, uint32_t version, Tables &t, bool verbose) {
    if (version != SAMP_REVISION_CURRENT)
        return;
    const Bytes *name = name_of(o), *sid = sid_of(o);
    MBSCHAR_STRING n{};
    if (name)
        n = MBSCHAR_STRING{(uint16_t)name->size(), (uint16_t)name->size(), (char *)name->data()};
    uint32_t id = 0, index = 0;
    if (SampLookupRidOrIidByNameOrSid(name ? &n : nullptr, sid ? (PSID)sid->data() : nullptr, d,
                                      o.type, &id, &index) != 0) {
        problem(kNotInTable, verbose, kWord[o.type], "ID", (int)o.id());
        return;
    }
    if (id == o.id())
        claim(t.claimed[1], index, id, verbose);
    else
        problem(kWrongId, verbose, kWord[o.type]);
}

void by_iid(const Object &o, uint32_t d, Tables &t, bool verbose) {
    const char *w = kWord[o.type];
    uint32_t iid = o.id(), index;
    if (SampLookupIndexByIid(iid, d, &index) != 0) {
        problem(kNotInTable, verbose, w, "IID", (int)iid);
        return;
    }
    const uint8_t *e = SampEntry(&SampDefinedDomains[d].IidToKey, index);
    if ((int32_t)SampGet32(e, SAMP_IID_ENTRY_KEY) != o.key)
        problem(kWrongKey, verbose, w, "IID", (int)iid);
    if (SampGet32(e, SAMP_IID_ENTRY_TYPE) != o.type)
        problem(kWrongType, verbose, w, "IID", (int)iid);
    claim(t.claimed[2], index, iid, verbose);
}

// Entries no object claimed: a duplicate when another live entry has the same key.
void unclaimed(const SAMP_HASH_TABLE &tb, const std::vector<uint8_t> &marks, uint32_t id_off,
               uint32_t type_off, bool with_type, bool verbose) {
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> keys;
    auto key = [&](const uint8_t *e) {
        return std::make_pair(SampGet32(e, id_off), with_type ? SampGet32(e, type_off) : 0u);
    };
    auto live = [&](const uint8_t *e) {
        uint32_t ty = SampGet32(e, type_off);
        return ty != HASH_ENTRY_FREED && ty != HASH_ENTRY_NEVER_USED;
    };
    for (uint32_t i = 0; i < tb.EntryCount; i++)
        if (live(SampEntry(&tb, i)))
            keys[key(SampEntry(&tb, i))]++;
    for (uint32_t i = 0; i < tb.EntryCount; i++) {
        const uint8_t *e = SampEntry(&tb, i);
        if (!live(e) || marks[i])
            continue;
        problem(keys[key(e)] > 1 ? kDupEntry : kBadEntry, verbose, (int)SampGet32(e, id_off));
    }
}

void ranks(FileContext &fc, const SAMP_HASH_TABLE &tb, uint32_t version, bool verbose) {
    static const char *const labels[5] = {"a group", "an alias", "an interdomain trust account",
                                          "a machine account", "a user"};
    auto cls = [&](const uint8_t *e) -> int {
        uint32_t ty = SampGet32(e, SAMP_RID_ENTRY_TYPE), uac = SampGet32(e, SAMP_RID_ENTRY_UAC);
        int c = -1;
        if (ty == SampGroupObjectType)
            c = 0;
        else if (ty == SampAliasObjectType)
            c = 1;
        else if (ty == SampUserObjectType)
            c = (uac & 0x40) ? 2 : (uac & 0x180) ? 3 : (uac & 0x18) ? 4 : -1;
        if (c >= 0 && c <= 2 && version < SAMP_REVISION_CURRENT)
            c = -1;
        return c;
    };
    uint32_t count[5] = {0};
    for (uint32_t i = 0; i < tb.EntryCount; i++) {
        int c = cls(SampEntry(&tb, i));
        if (c >= 0)
            count[c]++;
    }
    std::vector<std::vector<const Bytes *>> slots(5);
    std::vector<std::vector<uint8_t>> filled(5);
    for (int c = 0; c < 5; c++) {
        slots[c].assign(count[c] + 1, nullptr);
        filled[c].assign(count[c] + 1, 0);
    }
    for (uint32_t i = 0; i < tb.EntryCount; i++) {
        const uint8_t *e = SampEntry(&tb, i);
        uint32_t ty = SampGet32(e, SAMP_RID_ENTRY_TYPE);
        if (ty == HASH_ENTRY_FREED || ty == HASH_ENTRY_NEVER_USED)
            continue;
        int32_t rank = (int32_t)SampGet32(e, SAMP_RID_ENTRY_RANK);
        int c = cls(e);
        if (c < 0) {
            if (rank != -1)
                problem(kWrongRank, verbose, "an unranked object type");
            continue;
        }
        if (rank < 0 || (uint32_t)rank >= count[c] || filled[c][rank]) {
            problem(kWrongRank, verbose, labels[c]);
            continue;
        }
        Object *o = find_by_rid(fc, ty, SampGet32(e, SAMP_RID_ENTRY_RID));
        if (o) {
            slots[c][rank] = name_of(*o);
            filled[c][rank] = 1;
        }
    }
    for (int c = 0; c < 5; c++) {
        const Bytes *prev = nullptr;
        for (const Bytes *n : slots[c]) {
            if (!n)
                continue;
            if (prev && name_compare_nocase(*prev, *n) >= 0)
                problem(kWrongRank, verbose, "an object");
            prev = n;
        }
    }
}

} // namespace

NTSTATUS check_hash_tables(FileContext &fc, uint32_t d, bool verbose) {
    SAMP_DEFINED_DOMAIN &dd = SampDefinedDomains[d];
    dd.BlobHandle = fc.handle;
    dd.FormatVersion = fc.version;
    dd.Dirty = 0;
    install(&dd.RidToKey, SAMP_TABLE_RID, fc.area[0]);
    install(&dd.OtherToId, SAMP_TABLE_OTHER, fc.area[1]);
    install(&dd.IidToKey, SAMP_TABLE_IID, fc.area[2]);
    Tables t;
    t.claimed[0].assign(dd.RidToKey.EntryCount, 0);
    t.claimed[1].assign(dd.OtherToId.EntryCount, 0);
    t.claimed[2].assign(dd.IidToKey.EntryCount, 0);
    for (const ObjectPtr &o : fc.lists[SampDomainObjectType])
        by_rid(*o, d, fc.version, t, verbose);
    for (uint32_t type : {SampGroupObjectType, SampAliasObjectType, SampUserObjectType})
        for (const ObjectPtr &o : fc.lists[type]) {
            by_rid(*o, d, fc.version, t, verbose);
            by_other(*o, d, fc.version, t, verbose);
        }
    for (const ObjectPtr &o : fc.lists[SampPolicyObjectType])
        by_iid(*o, d, t, verbose);
    for (uint32_t type : {SampAccountObjectType, SampTrustObjectType, SampSecretObjectType,
                          SampMembershipObjectType})
        for (const ObjectPtr &o : fc.lists[type]) {
            by_iid(*o, d, t, verbose);
            by_other(*o, d, fc.version, t, verbose);
        }
    unclaimed(dd.RidToKey, t.claimed[0], SAMP_RID_ENTRY_RID, SAMP_RID_ENTRY_TYPE, false, verbose);
    if (fc.version == SAMP_REVISION_CURRENT)
        unclaimed(dd.OtherToId, t.claimed[1], SAMP_OTHER_ENTRY_ID, SAMP_OTHER_ENTRY_TYPE, true,
                  verbose);
    unclaimed(dd.IidToKey, t.claimed[2], SAMP_IID_ENTRY_IID, SAMP_IID_ENTRY_TYPE, false, verbose);
    ranks(fc, dd.RidToKey, fc.version, verbose);
    return 0;
}

void check_root_table(FileContext &fc, bool verbose) {
    auto &servers = fc.lists[SampServerObjectType];
    if (servers.empty())
        return;
    int32_t key = servers.front()->key;
    // A root table without its entry is counted like a wrong one, so a repair writes it.
    const HashArea &a = fc.area[0];
    if (a.entries == 0 || (int32_t)SampGet32(a.data.data(), 0) != key)
        problem(kWrongKey, verbose, "server", "blob key", (int)key);
}

} // namespace fsck
