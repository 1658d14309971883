// Object records of the SAM operations taken apart for editing and put back, the list values
// they hold (RIDs, group entries, SIDs), names and their uniqueness, the RID-table entry of a
// changed object, alias membership records and the administrator and operator counts.
#include <string.h>

#include <algorithm>

#include "samp.h"

namespace ledger {

void Obj::init(uint32_t t, uint32_t d) {
    type = t;
    domain = d;
    key = BLOB_INVALID_KEY;
    fixed.assign(SampObjectInformation[t].FixedLength, 0);
    vals.assign(SampObjectInformation[t].AttributeCount, Bytes());
    quals.assign(SampObjectInformation[t].AttributeCount, 0);
}

NTSTATUS Obj::take(uint32_t t, uint32_t d, const SAMP_RECORD &dec, int32_t k) {
    init(t, d);
    key = k;
    if (dec.FixedLength != fixed.size() || dec.AttributeCount != vals.size())
        return kCorrupt;
    memcpy(fixed.data(), dec.Fixed, dec.FixedLength);
    for (uint32_t i = 0; i < dec.AttributeCount; i++) {
        const SAMP_ATTRIBUTE &a = dec.Attributes[i];
        vals[i].assign(a.Value, a.Value + a.Length);
        quals[i] = a.Qualifier;
    }
    return 0;
}

void Obj::set_text(uint32_t i, const MBSCHAR_STRING &s) {
    uint32_t n = s.Buffer ? (uint32_t)strnlen(s.Buffer, s.Length) : 0;
    set_text(i, s.Buffer, n);
}

NTSTATUS Obj::encode(Record &out) const {
    SAMP_VALUE v[SAMP_MAX_ATTRIBUTES];
    for (size_t i = 0; i < vals.size(); i++)
        v[i] = {vals[i].data(), (uint32_t)vals[i].size(), quals[i]};
    out.clear();
    return SampEncodeRecord(type, fixed.data(), v, &out.data, &out.length);
}

static BLOB_HANDLE blob_of(uint32_t type, uint32_t domain) {
    return type == SampServerObjectType || type == SampSidUNameObjectType
               ? SampRootBlobHandle
               : SampDefinedDomains[domain].BlobHandle;
}

NTSTATUS Obj::save() const {
    Record r;
    NTSTATUS s = encode(r);
    if (s)
        return s;
    uint32_t b = jreplace(blob_of(type, domain), type, r.length, r.data, key);
    explicit_bzero(r.data, r.length);
    return blob_status(b);
}

NTSTATUS Obj::store_new() {
    Record r;
    NTSTATUS s = encode(r);
    if (s)
        return s;
    uint32_t k;
    uint32_t b = jstore(blob_of(type, domain), type, r.length, r.data, &k);
    if (b)
        return blob_status(b);
    key = (int32_t)k;
    return 0;
}

NTSTATUS load(uint32_t domain, uint32_t rid, uint32_t type, Obj &o) {
    Record rec;
    SAMP_RECORD dec;
    int32_t key;
    NTSTATUS s = fetch_by_rid(domain, type == SampDomainObjectType ? 0 : rid, type, rec, dec, &key);
    if (s)
        return s;
    if ((s = o.take(type, domain, dec, key)) != 0)
        return s;
    o.id = rid;
    return 0;
}

NTSTATUS load_iid(uint32_t domain, uint32_t iid, uint32_t type, Obj &o) {
    Record rec;
    SAMP_RECORD dec;
    int32_t key;
    NTSTATUS s = fetch_by_iid(domain, iid, type, rec, dec, &key);
    if (s)
        return s;
    if ((s = o.take(type, domain, dec, key)) != 0)
        return s;
    o.id = iid;
    return 0;
}

NTSTATUS load_server(Obj &o) {
    if (SampRootTable.EntryCount == 0)
        return kCorrupt;
    int32_t key = (int32_t)SampGet32(SampRootTable.Entries, 0);
    Record rec;
    SAMP_RECORD dec;
    NTSTATUS s = fetch(SampRootBlobHandle, key, SampServerObjectType, rec);
    if (s)
        return s;
    if ((s = SampDecodeRecord(SampServerObjectType, rec.data, rec.length, &dec)) != 0)
        return s;
    return o.take(SampServerObjectType, 0, dec, key);
}

// ---- Lists --------------------------------------------------------------------------------

std::vector<uint32_t> rids_of(const Bytes &v, uint32_t stride) {
    std::vector<uint32_t> r;
    for (size_t i = 0; i + stride <= v.size(); i += stride)
        r.push_back(SampGet32(v.data(), (uint32_t)i));
    return r;
}

void put_rids(Obj &o, uint32_t attr, const std::vector<uint32_t> &rids) {
    std::vector<uint32_t> v = rids;
    if (!std::is_sorted(v.begin(), v.end())) // a list edited in its place needs no sort
        std::sort(v.begin(), v.end());
    Bytes b(4 * v.size());
    for (size_t i = 0; i < v.size(); i++)
        SampPut32(b.data(), (uint32_t)(4 * i), v[i]);
    o.vals[attr] = b;
    o.quals[attr] = (uint32_t)v.size();
}

std::vector<RidAttr> groups_of(const Obj &user) {
    std::vector<RidAttr> g;
    const Bytes &v = user.vals[SAMP_USER_ATTR_GROUPS];
    for (size_t i = 0; i + 8 <= v.size(); i += 8)
        g.push_back({SampGet32(v.data(), (uint32_t)i), SampGet32(v.data(), (uint32_t)i + 4)});
    return g;
}

void put_groups(Obj &user, const std::vector<RidAttr> &groups) {
    std::vector<RidAttr> g = groups;
    std::sort(g.begin(), g.end(), [](const RidAttr &a, const RidAttr &b) { return a.rid < b.rid; });
    Bytes b(8 * g.size());
    for (size_t i = 0; i < g.size(); i++) {
        SampPut32(b.data(), (uint32_t)(8 * i), g[i].rid);
        SampPut32(b.data(), (uint32_t)(8 * i + 4), g[i].attributes);
    }
    user.vals[SAMP_USER_ATTR_GROUPS] = b;
    user.quals[SAMP_USER_ATTR_GROUPS] = (uint32_t)g.size();
}

std::vector<Bytes> sids_of(const Bytes &v) {
    std::vector<Bytes> r;
    size_t at = 0;
    while (at + 8 <= v.size()) {
        size_t len = 8 + 4 * (size_t)v[at + 1];
        if (at + len > v.size())
            break;
        r.emplace_back(v.begin() + (long)at, v.begin() + (long)(at + len));
        at += len;
    }
    return r;
}

bool sid_less(const Bytes &a, const Bytes &b) {
    if (a[0] != b[0])
        return a[0] < b[0];
    int c = memcmp(a.data() + 2, b.data() + 2, 6);
    if (c)
        return c < 0;
    uint32_t n = std::min(a[1], b[1]);
    for (uint32_t i = 0; i < n; i++) {
        uint32_t x = SampGet32(a.data(), 8 + 4 * i), y = SampGet32(b.data(), 8 + 4 * i);
        if (x != y)
            return x < y;
    }
    return a[1] < b[1];
}

void put_sids(Obj &o, uint32_t attr, std::vector<Bytes> sids) {
    std::sort(sids.begin(), sids.end(), sid_less);
    Bytes b;
    for (const Bytes &s : sids)
        b.insert(b.end(), s.begin(), s.end());
    o.vals[attr] = b;
    o.quals[attr] = (uint32_t)sids.size();
}

Bytes sid_bytes(PSID sid) {
    const uint8_t *p = static_cast<const uint8_t *>(sid);
    return Bytes(p, p + RtlLengthRequiredSid(*RtlSubAuthorityCountSid(sid)));
}

Bytes sid_with_rid(PSID domain, uint32_t rid) {
    Bytes s = sid_bytes(domain);
    s[1]++;
    s.resize(s.size() + 4);
    SampPut32(s.data(), (uint32_t)s.size() - 4, rid);
    return s;
}

bool valid_sid(PSID sid) {
    if (!sid)
        return false;
    const uint8_t *p = static_cast<const uint8_t *>(sid);
    return p[0] == 1 && p[1] <= SID_MAX_SUB_AUTHORITIES && RtlValidSid(sid);
}

// ---- Names --------------------------------------------------------------------------------

NTSTATUS check_name(const MBSCHAR_STRING *name) {
    if (!name || !name->Buffer || name->Length == 0 || name->Length > SAMP_MAX_NAME ||
        name->MaximumLength < name->Length || memchr(name->Buffer, '\0', name->Length) != nullptr)
        return kInvalidParameter;
    return 0;
}

NTSTATUS name_free(uint32_t domain, const MBSCHAR_STRING &name, uint32_t except) {
    uint32_t rid, i;
    if (SampLookupRidOrIidByNameOrSid(&name, nullptr, domain, 0, &rid, nullptr) != 0 ||
        rid == except)
        return 0;
    if (SampLookupIndexByRid(rid, domain, &i) != 0)
        return kUserExists;
    switch (SampGet32(SampEntry(&SampDefinedDomains[domain].RidToKey, i), SAMP_RID_ENTRY_TYPE)) {
    case SampGroupObjectType:
        return kGroupExists;
    case SampAliasObjectType:
        return kAliasExists;
    }
    return kUserExists;
}

uint32_t display_size(const Obj &o) {
    switch (o.type) {
    case SampGroupObjectType:
        return SampDisplayInformationSize(o.type, 0, (uint32_t)o.vals[SAMP_GROUP_ATTR_NAME].size(),
                                          0, (uint32_t)o.vals[SAMP_GROUP_ATTR_COMMENT].size());
    case SampAliasObjectType:
        return SampDisplayInformationSize(o.type, 0, (uint32_t)o.vals[SAMP_ALIAS_ATTR_NAME].size(),
                                          0, (uint32_t)o.vals[SAMP_ALIAS_ATTR_COMMENT].size());
    case SampUserObjectType:
        return SampDisplayInformationSize(o.type, o.u32(SAMP_USER_ACCOUNT_CONTROL),
                                          (uint32_t)o.vals[SAMP_USER_ATTR_ACCOUNT_NAME].size(),
                                          (uint32_t)o.vals[SAMP_USER_ATTR_FULL_NAME].size(),
                                          (uint32_t)o.vals[SAMP_USER_ATTR_ADMIN_COMMENT].size());
    }
    return 0;
}

NTSTATUS reenter(const Obj &o) {
    std::string n = o.text(1);
    MBSCHAR_STRING mn{(uint16_t)n.size(), (uint16_t)n.size(), n.data()};
    uint32_t uac = o.type == SampUserObjectType ? o.u32(SAMP_USER_ACCOUNT_CONTROL) : 0;
    SampDeleteEntryByRid(o.domain, o.id);
    SampTransactionWithinDomain = 1;
    SampTransactionDomainIndex = o.domain;
    NTSTATUS s = SampAddEntryByRid(o.domain, o.id, o.key, o.type, uac, display_size(o), &mn);
    SampTransactionWithinDomain = 0;
    return s;
}

// ---- Alias memberships --------------------------------------------------------------------

static bool find_membership(uint32_t domain, PSID sid, uint32_t *iid) {
    return SampLookupRidOrIidByNameOrSid(nullptr, sid, domain, SampMembershipObjectType, iid,
                                         nullptr) == 0;
}

std::vector<uint32_t> alias_rids_of(uint32_t domain, PSID sid) {
    uint32_t iid;
    Obj m;
    if (!find_membership(domain, sid, &iid) ||
        load_iid(domain, iid, SampMembershipObjectType, m) != 0)
        return {};
    return rids_of(m.vals[SAMP_MEMBERSHIP_ATTR_RID_LIST], 4);
}

NTSTATUS membership_add(uint32_t domain, const Bytes &sid, uint32_t alias) {
    uint32_t iid;
    PSID p = (PSID)sid.data();
    Obj m;
    NTSTATUS s;
    if (find_membership(domain, p, &iid)) {
        if ((s = load_iid(domain, iid, SampMembershipObjectType, m)) != 0)
            return s;
        std::vector<uint32_t> r = rids_of(m.vals[SAMP_MEMBERSHIP_ATTR_RID_LIST], 4);
        if (std::find(r.begin(), r.end(), alias) != r.end())
            return 0;
        r.push_back(alias);
        put_rids(m, SAMP_MEMBERSHIP_ATTR_RID_LIST, r);
        return m.save();
    }
    // A new record takes the next IID of the domain first.
    Obj dom;
    if ((s = load(domain, 0, SampDomainObjectType, dom)) != 0)
        return s;
    iid = dom.u32(SAMP_DOMAIN_NEXT_IID);
    while (key_by_iid(domain, iid) != BLOB_INVALID_KEY)
        iid++;
    dom.put32(SAMP_DOMAIN_NEXT_IID, iid + 1);
    if ((s = dom.save()) != 0)
        return s;
    m.init(SampMembershipObjectType, domain);
    m.id = iid;
    m.put32(SAMP_MEMBERSHIP_IID, iid);
    m.vals[SAMP_MEMBERSHIP_ATTR_SID] = sid;
    put_rids(m, SAMP_MEMBERSHIP_ATTR_RID_LIST, {alias});
    if ((s = m.store_new()) != 0 ||
        (s = SampAddEntryByIid(domain, iid, m.key, SampMembershipObjectType)) != 0 ||
        (s = SampAddRidOrIidByNameOrSid(domain, nullptr, p, SampMembershipObjectType, iid)) != 0)
        return s;
    return 0;
}

NTSTATUS membership_remove(uint32_t domain, const Bytes &sid, uint32_t alias) {
    uint32_t iid;
    PSID p = (PSID)sid.data();
    if (!find_membership(domain, p, &iid))
        return 0;
    Obj m;
    NTSTATUS s = load_iid(domain, iid, SampMembershipObjectType, m);
    if (s)
        return s;
    std::vector<uint32_t> r = rids_of(m.vals[SAMP_MEMBERSHIP_ATTR_RID_LIST], 4);
    auto it = std::find(r.begin(), r.end(), alias);
    if (it == r.end())
        return 0;
    r.erase(it);
    if (!r.empty()) {
        put_rids(m, SAMP_MEMBERSHIP_ATTR_RID_LIST, r);
        return m.save();
    }
    // The last alias: the tables lose the record before it goes.
    SampDeleteRidOrIidByNameOrSid(domain, nullptr, p, SampMembershipObjectType);
    SampDeleteEntryByIid(domain, iid);
    if ((s = store_flush_tables()) != 0)
        return s;
    return blob_status(jdelete(SampDefinedDomains[domain].BlobHandle, m.key));
}

// ---- Administrator and operator counts ------------------------------------------------------

static void direct_counts(uint32_t rid, uint32_t *admin, uint32_t *ops) {
    Bytes sid = sid_with_rid(domain_sid(FILE_ACCOUNT), rid);
    *admin = *ops = 0;
    for (uint32_t a : alias_rids_of(FILE_BUILTIN, (PSID)sid.data())) {
        if (a == 544)
            (*admin)++;
        else if (a >= 548 && a <= 551)
            (*ops)++;
    }
}

static NTSTATUS recount_user(Obj &u) {
    uint32_t admin, ops;
    direct_counts(u.id, &admin, &ops);
    for (const RidAttr &g : groups_of(u)) {
        Obj go;
        if (load(FILE_ACCOUNT, g.rid, SampGroupObjectType, go) != 0)
            continue;
        if (go.fixed[SAMP_GROUP_ADMIN_COUNT])
            admin++;
        if (go.fixed[SAMP_GROUP_OPERATOR_COUNT])
            ops++;
    }
    if (u.u16(SAMP_USER_ADMIN_COUNT) == admin && u.u16(SAMP_USER_OPERATOR_COUNT) == ops)
        return 0;
    u.put16(SAMP_USER_ADMIN_COUNT, (uint16_t)admin);
    u.put16(SAMP_USER_OPERATOR_COUNT, (uint16_t)ops);
    return u.save();
}

NTSTATUS recount(uint32_t rid) {
    uint32_t i;
    if (SampLookupIndexByRid(rid, FILE_ACCOUNT, &i) != 0)
        return 0;
    uint32_t type =
        SampGet32(SampEntry(&SampDefinedDomains[FILE_ACCOUNT].RidToKey, i), SAMP_RID_ENTRY_TYPE);
    NTSTATUS s;
    if (type == SampUserObjectType) {
        Obj u;
        if ((s = load(FILE_ACCOUNT, rid, type, u)) != 0)
            return s;
        return recount_user(u);
    }
    if (type != SampGroupObjectType)
        return 0;
    Obj g;
    if ((s = load(FILE_ACCOUNT, rid, type, g)) != 0)
        return s;
    uint32_t admin, ops;
    direct_counts(rid, &admin, &ops);
    if (g.fixed[SAMP_GROUP_ADMIN_COUNT] == admin && g.fixed[SAMP_GROUP_OPERATOR_COUNT] == ops)
        return 0;
    g.fixed[SAMP_GROUP_ADMIN_COUNT] = (uint8_t)admin;
    g.fixed[SAMP_GROUP_OPERATOR_COUNT] = (uint8_t)ops;
    if ((s = g.save()) != 0)
        return s;
    for (uint32_t m : rids_of(g.vals[SAMP_GROUP_ATTR_MEMBERS], 4)) {
        Obj u;
        if (load(FILE_ACCOUNT, m, SampUserObjectType, u) == 0 && (s = recount_user(u)) != 0)
            return s;
    }
    return 0;
}

bool same16(const uint8_t *a, const uint8_t *b) {
    volatile uint8_t d = 0;
    for (int i = 0; i < 16; i++)
        d = d | (uint8_t)(a[i] ^ b[i]);
    return d == 0;
}

} // namespace ledger
