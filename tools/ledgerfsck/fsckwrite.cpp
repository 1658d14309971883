// The writer of a clean database: every object of a file context is laid out in the current
// format and stored as a new record of a new file, and the file's tables are filled through the
// accounts library's own insertion calls (so they hash, probe and rank as the library does),
// sized once before the first insertion, and written out whole.
#include <string.h>

#include <algorithm>

#include "core/alloc.h"
#include "fsck.h"

namespace fsck {

namespace {

// Packs 4 bytes per number, so three RIDs fill offsets 0, 4 and 8, and an empty list gives an
// empty value.
Bytes u32_list(const std::vector<uint32_t> &v) {
    Bytes b(4 * v.size());
    for (size_t i = 0; i < v.size(); i++)
        SampPut32(b.data(), (uint32_t)(4 * i), v[i]);
    return b;
}

// The values of an object as written: lists rebuilt from their decoded form.
void values_of(const Object &o, std::vector<Bytes> &val, std::vector<uint32_t> &qual) {
    // Works on a copy, so the decoded object stays as it was. For the list attributes below, the
    // qualifier is the number of elements, not of bytes.
    val = o.val;
    qual.assign(val.size(), 0);
    qual[0] = o.type == SampMembershipObjectType ? 0 : SAMP_SD_QUALIFIER;
    switch (o.type) {
    case SampGroupObjectType:
        val[SAMP_GROUP_ATTR_MEMBERS] = u32_list(o.rids);
        qual[SAMP_GROUP_ATTR_MEMBERS] = (uint32_t)o.rids.size();
        break;
    case SampAliasObjectType: {
        // The SIDs are joined without padding or separators. Each one's subauthority count gives
        // its length, and the qualifier tells how many there are.
        Bytes m;
        for (const Bytes &s : o.sids)
            m.insert(m.end(), s.begin(), s.end());
        val[SAMP_ALIAS_ATTR_MEMBERS] = m;
        qual[SAMP_ALIAS_ATTR_MEMBERS] = (uint32_t)o.sids.size();
        break;
    }
    case SampUserObjectType: {
        // Only the low 16 bits of the qualifier are the unit count. One bit per unit makes 168
        // units 21 bytes, and 0 units an empty value. The resize pads with zeros or cuts, so that
        // the bytes always agree with the qualifier being written.
        uint32_t units = o.qual[SAMP_USER_ATTR_LOGON_HOURS] & 0xFFFFu;
        Bytes &h = val[SAMP_USER_ATTR_LOGON_HOURS];
        if (units != 0 && units != 168) {
            units = 168;
            h.assign(21, 0);
        }
        h.resize(units / 8, 0);
        qual[SAMP_USER_ATTR_LOGON_HOURS] = units;
        Bytes g(8 * o.groups.size());
        for (size_t i = 0; i < o.groups.size(); i++) {
            SampPut32(g.data(), (uint32_t)(8 * i), o.groups[i].rid);
            SampPut32(g.data(), (uint32_t)(8 * i + 4), o.groups[i].attributes);
        }
        val[SAMP_USER_ATTR_GROUPS] = g;
        qual[SAMP_USER_ATTR_GROUPS] = (uint32_t)o.groups.size();
        break;
    }
    case SampAccountObjectType: {
        // An 8-byte header of count and control, then 12 bytes per privilege. Two privileges take
        // 32 bytes, the second with its low part at 20, high part at 24 and attributes at 28.
        Bytes p(8 + 12 * o.privileges.size());
        SampPut32(p.data(), 0, (uint32_t)o.privileges.size());
        SampPut32(p.data(), 4, o.privilege_control);
        for (size_t i = 0; i < o.privileges.size(); i++) {
            SampPut32(p.data(), (uint32_t)(8 + 12 * i), o.privileges[i].low);
            SampPut32(p.data(), (uint32_t)(12 + 12 * i), (uint32_t)o.privileges[i].high);
            SampPut32(p.data(), (uint32_t)(16 + 12 * i), o.privileges[i].attributes);
        }
        val[SAMP_ACCOUNT_ATTR_PRIVILEGE] = p;
        qual[SAMP_ACCOUNT_ATTR_PRIVILEGE] = (uint32_t)o.privileges.size();
        break;
    }
    case SampTrustObjectType: {
        // Entries first, then the names back to back, each entry pointing at its own name.
        Bytes s(8 * o.servers.size());
        // The current size of the value is taken as the name's offset before the name is appended,
        // so it is where that name will start, counted from the beginning of the value. Two names
        // of 6 and 4 bytes give a 16-byte entry table, offsets 16 and 22, and 26 bytes in total.
        // The data pointer is fetched anew for each put because the insertion can move the buffer.
        for (size_t i = 0; i < o.servers.size(); i++) {
            const TrustServer &t = o.servers[i];
            SampPut16(s.data(), (uint32_t)(8 * i), (uint16_t)t.name.size());
            SampPut16(s.data(), (uint32_t)(8 * i + 2), t.maximum_length);
            SampPut32(s.data(), (uint32_t)(8 * i + 4), (uint32_t)s.size());
            s.insert(s.end(), t.name.begin(), t.name.end());
        }
        val[SAMP_TRUST_ATTR_SERVER_LIST] = s;
        qual[SAMP_TRUST_ATTR_SERVER_LIST] = (uint32_t)o.servers.size();
        break;
    }
    case SampSecretObjectType:
        // For these two values the qualifier read from the file is a byte length. The smaller of
        // it and the bytes really held wins: with 16 bytes held, a qualifier of 10 keeps 10 and
        // one of 40 keeps 16. The new qualifier is then the resulting length.
        for (uint32_t a : {2u, 3u}) {
            val[a].resize(std::min<size_t>(o.qual[a], val[a].size()));
            qual[a] = (uint32_t)val[a].size();
        }
        break;
    case SampMembershipObjectType:
        val[SAMP_MEMBERSHIP_ATTR_RID_LIST] = u32_list(o.rids);
        qual[SAMP_MEMBERSHIP_ATTR_RID_LIST] = (uint32_t)o.rids.size();
        break;
    }
}

// On success the caller owns the record and must wipe it and release it with lmfree().
NTSTATUS encode(const Object &o, void **rec, uint32_t *len) {
    std::vector<Bytes> val;
    std::vector<uint32_t> qual;
    values_of(o, val, qual);
    // The entries point into the buffers of val, which must stay unchanged until the record is
    // encoded, and val may not have more than SAMP_MAX_ATTRIBUTES elements.
    SAMP_VALUE v[SAMP_MAX_ATTRIBUTES];
    for (size_t i = 0; i < val.size(); i++)
        v[i] = {val[i].data(), (uint32_t)val[i].size(), qual[i]};
    NTSTATUS s = SampEncodeRecord(o.type, o.fixed.data(), v, rec, len);
    // The copies can hold password or secret data, so they are wiped on success and failure alike.
    // A plain memset before the buffers are freed could be optimized away.
    for (Bytes &b : val)
        if (!b.empty())
            explicit_bzero(b.data(), b.size());
    return s;
}

// Borrows the bytes without copying or terminating them, so b must outlive the string. Both
// lengths are 16 bits wide, which limits b to 65535 bytes.
MBSCHAR_STRING counted(const Bytes &b) {
    return MBSCHAR_STRING{(uint16_t)b.size(), (uint16_t)b.size(), (char *)b.data()};
}

// The record is stored first because the tables map an object's ID to the blob key that storing it
// yields. What goes into the tables after that depends on the type.
NTSTATUS store(uint32_t d, const Object &o) {
    void *rec = nullptr;
    uint32_t len = 0;
    if (encode(o, &rec, &len) != 0)
        return kFailure;
    uint32_t key = 0;
    uint32_t bs = BlobStore(SampDefinedDomains[d].BlobHandle, o.type, len, rec, 0, &key);
    // Done before the result of the store is looked at, so a failed store neither leaks the record
    // nor leaves its contents in memory.
    explicit_bzero(rec, len);
    lmfree(rec);
    if (bs != 0)
        return kFailure;
    NTSTATUS s = 0;
    switch (o.type) {
    case SampDomainObjectType:
        // The domain is entered under RID 0 and gets no name or SID entry.
        s = SampAddEntryByRid(d, 0, (int32_t)key, o.type, 0, 0, nullptr);
        break;
    case SampGroupObjectType:
    case SampAliasObjectType:
    case SampUserObjectType: {
        uint32_t nattr = o.type == SampUserObjectType ? SAMP_USER_ATTR_ACCOUNT_NAME : 1;
        MBSCHAR_STRING name = counted(o.val[nattr]);
        // Account control and full name exist for users only; groups and aliases pass 0 for both.
        uint32_t uac = o.type == SampUserObjectType ? o.u32(SAMP_USER_ACCOUNT_CONTROL) : 0;
        uint32_t full =
            o.type == SampUserObjectType ? (uint32_t)o.val[SAMP_USER_ATTR_FULL_NAME].size() : 0;
        uint32_t comment = (uint32_t)o
                               .val[o.type == SampUserObjectType ? SAMP_USER_ATTR_ADMIN_COMMENT
                                                                 : SAMP_GROUP_ATTR_COMMENT]
                               .size();
        uint32_t dsize = SampDisplayInformationSize(o.type, uac, name.Length, full, comment);
        // The flag is raised for this one insertion and lowered before the status is tested, so a
        // failure cannot leave it set for the next object.
        SampTransactionWithinDomain = 1;
        SampTransactionDomainIndex = d;
        s = SampAddEntryByRid(d, o.id(), (int32_t)key, o.type, uac, dsize, &name);
        SampTransactionWithinDomain = 0;
        if (s == 0)
            s = SampAddRidOrIidByNameOrSid(d, &name, nullptr, o.type, o.id());
        break;
    }
    case SampPolicyObjectType:
        // The policy is reached by its fixed IID alone, which is why it is not counted in the size
        // of OtherToId.
        s = SampAddEntryByIid(d, SAMP_POLICY_IID, (int32_t)key, o.type);
        break;
    case SampSecretObjectType: {
        MBSCHAR_STRING name = counted(o.val[SAMP_SECRET_ATTR_NAME]);
        s = SampAddEntryByIid(d, o.id(), (int32_t)key, o.type);
        if (s == 0)
            s = SampAddRidOrIidByNameOrSid(d, &name, nullptr, o.type, o.id());
        break;
    }
    // Accounts, trusts and memberships are looked up by SID, so the SID is passed in place of a
    // name. Server and SidUName objects do not come here, as write_domain() refuses a context that
    // has them.
    default: {
        uint32_t sattr = o.type == SampAccountObjectType ? SAMP_ACCOUNT_ATTR_SID
                         : o.type == SampTrustObjectType ? SAMP_TRUST_ATTR_SID
                                                         : SAMP_MEMBERSHIP_ATTR_SID;
        s = SampAddEntryByIid(d, o.id(), (int32_t)key, o.type);
        if (s == 0)
            s = SampAddRidOrIidByNameOrSid(d, nullptr, (PSID)o.val[sattr].data(), o.type, o.id());
    }
    }
    // NTSTATUS errors are negative as signed numbers, so informational codes count as success.
    return (int32_t)s < 0 ? kFailure : 0;
}

uint32_t write_area(BLOB_HANDLE h, uint32_t area, const SAMP_HASH_TABLE &t) {
    return BlobWriteHash(h, area, t.EntryCount * t.EntrySize, t.Entries, t.Freed, t.Used, 3);
}

} // namespace

// Expects the domain's blob handle to be open already and changes the domain object in fc. A null
// progress is allowed.
NTSTATUS write_domain(FileContext &fc, uint32_t d, Progress *progress) {
    auto &l = fc.lists;
    if (!l[SampServerObjectType].empty() || !l[SampSidUNameObjectType].empty())
        return kFailure;
    // The policy is left out of the IID maximum because its IID is a fixed constant.
    uint32_t max_rid = 0, max_iid = 0;
    for (uint32_t t : {SampGroupObjectType, SampAliasObjectType, SampUserObjectType})
        for (ObjectPtr &o : l[t])
            max_rid = std::max(max_rid, o->id());
    for (uint32_t t : {SampAccountObjectType, SampTrustObjectType, SampSecretObjectType,
                       SampMembershipObjectType})
        for (ObjectPtr &o : l[t])
            max_iid = std::max(max_iid, o->id());
    auto n = [&](uint32_t t) { return (uint32_t)l[t].size(); };
    SAMP_DEFINED_DOMAIN &dd = SampDefinedDomains[d];
    // The sums mirror the insertions made by store(): domain, groups, aliases and users by RID;
    // all but domain and policy by name or SID; policy and the LSA types by IID. One domain, 3
    // groups, 2 aliases, 10 users, one policy and 4 accounts ask for 16, 19 and 5 entries. A type
    // that gains an insertion in store() must be added here too.
    if (SampInitializeTable(&dd.RidToKey, SAMP_TABLE_RID,
                            SampTableSize(n(1) + n(2) + n(3) + n(4))) != 0 ||
        SampInitializeTable(&dd.OtherToId, SAMP_TABLE_OTHER,
                            SampTableSize(n(2) + n(3) + n(4) + n(6) + n(7) + n(8) + n(9))) != 0 ||
        SampInitializeTable(&dd.IidToKey, SAMP_TABLE_IID,
                            SampTableSize(n(5) + n(6) + n(7) + n(8) + n(9))) != 0)
        return kFailure;
    dd.FormatVersion = SAMP_REVISION_CURRENT;
    // Has to precede the storing loop, since store() encodes the object at once and later changes
    // would not reach the file. The counts come from the lists, so removed objects are no longer
    // included.
    for (ObjectPtr &o : l[SampDomainObjectType]) {
        o->set32(SAMP_DOMAIN_USER_COUNT, n(4));
        o->set32(SAMP_DOMAIN_GROUP_COUNT, n(2));
        o->set32(SAMP_DOMAIN_ALIAS_COUNT, n(3));
        o->set32(SAMP_DOMAIN_TRUST_COUNT, n(7));
        o->set32(SAMP_DOMAIN_SECRET_COUNT, n(8));
        o->set32(SAMP_DOMAIN_ACCOUNT_COUNT, n(6));
        // Takes the largest of the stored value, 1000 and one past the highest ID in use: a stored
        // 1000 with a highest RID of 1041 becomes 1042.
        uint64_t rid = std::max<uint64_t>({o->u32(SAMP_DOMAIN_NEXT_RID), 1000, max_rid + 1ull});
        uint64_t iid = std::max<uint64_t>({o->u32(SAMP_DOMAIN_NEXT_IID), 1000, max_iid + 1ull});
        o->set32(SAMP_DOMAIN_NEXT_RID, (uint32_t)rid);
        o->set32(SAMP_DOMAIN_NEXT_IID, (uint32_t)iid);
    }
    NTSTATUS s = 0;
    for (uint32_t t = SampDomainObjectType; t <= SampMembershipObjectType && s == 0; t++)
        for (ObjectPtr &o : l[t]) {
            if ((s = store(d, *o)) != 0)
                break;
            if (progress)
                progress->step();
        }
    // The tables go out only once every object is stored. Areas 0 and 2 are the RID and IID tables
    // that the validation code reads back by the same numbers.
    if (s == 0 && (write_area(dd.BlobHandle, 0, dd.RidToKey) != 0 ||
                   write_area(dd.BlobHandle, 1, dd.OtherToId) != 0 ||
                   write_area(dd.BlobHandle, 2, dd.IidToKey) != 0))
        s = kFailure;
    SampFreeTable(&dd.RidToKey);
    SampFreeTable(&dd.OtherToId);
    SampFreeTable(&dd.IidToKey);
    dd.Dirty = 0;
    return s;
}

// The counterpart of write_domain() for the file that holds the server object and the SID to Unix
// name pairs; any other type makes it fail before anything is written.
NTSTATUS write_lsa(FileContext &fc, Progress *progress) {
    for (uint32_t t = SampDomainObjectType; t <= SampMembershipObjectType; t++)
        if (!fc.lists[t].empty())
            return kFailure;
    uint32_t n = (uint32_t)fc.lists[SampSidUNameObjectType].size();
    if (SampInitializeTable(&SampRootTable, SAMP_TABLE_ROOT, 1) != 0 ||
        SampInitializeTable(&SampUNameToSidHashTable, SAMP_TABLE_UNAME, SampTableSize(n)) != 0 ||
        SampInitializeTable(&SampSidToUNameHashTable, SAMP_TABLE_SIDU, SampTableSize(n)) != 0)
        return kFailure;
    NTSTATUS s = 0;
    for (ObjectPtr &o : fc.lists[SampServerObjectType]) {
        void *rec = nullptr;
        uint32_t len = 0, key = 0;
        if (encode(*o, &rec, &len) != 0)
            return kFailure;
        uint32_t bs = BlobStore(SampRootBlobHandle, o->type, len, rec, 0, &key);
        lmfree(rec);
        if (bs != 0) {
            s = kFailure;
            break;
        }
        // The root table has a single slot, which holds the blob key of the server record.
        SampPut32(SampRootTable.Entries, 0, key);
        SampRootHashesDirty |= 1u;
        if (progress)
            progress->step();
    }
    for (ObjectPtr &o : fc.lists[SampSidUNameObjectType]) {
        if (s != 0)
            break;
        // Must come before the copy, because the buffer has room for SAMP_UNIX_NAME_MAX bytes and
        // a terminator. The zero fill supplies that terminator, which the string's length leaves
        // out.
        if (o->unix_name.size() > SAMP_UNIX_NAME_MAX) {
            s = kFailure;
            break;
        }
        char name[SAMP_UNIX_NAME_MAX + 1] = {0};
        memcpy(name, o->unix_name.data(), o->unix_name.size());
        MBSCHAR_STRING text{(uint16_t)o->unix_name.size(), (uint16_t)sizeof name, name};
        if ((int32_t)SampAddSidUnixNamePair(&text, (PSID)o->sid.data()) < 0)
            s = kFailure;
        if (progress)
            progress->step();
    }
    // The root area is just the 4-byte key, written with zero freed and used counts instead of
    // through write_area().
    if (s == 0 && (BlobWriteHash(SampRootBlobHandle, 0, 4, SampRootTable.Entries, 0, 0, 3) != 0 ||
                   write_area(SampRootBlobHandle, 1, SampUNameToSidHashTable) != 0 ||
                   write_area(SampRootBlobHandle, 2, SampSidToUNameHashTable) != 0))
        s = kFailure;
    SampFreeTable(&SampRootTable);
    SampFreeTable(&SampUNameToSidHashTable);
    SampFreeTable(&SampSidToUNameHashTable);
    SampRootHashesDirty = 0;
    return s;
}

} // namespace fsck
