// The in-test reader of the accounts database: decodes every record by the framing rules, checks
// the counts, NextRid/NextIid, the group-user and alias-membership cross-checks, and finds every
// object through the tables (key, type, control, display size, name length, prefix, rank), with
// no entry left unclaimed. Runs in a child process, since it installs the files' tables in the
// library's domain table as the database checker does.
#pragma once

#include <string.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/util.h"
#include "ledger/ledger_tables.h"
#include "ledger/ledger_types.h"
#include "secstore/blob.h"
#include "testsupport/support.h"

namespace reader {

struct Report {
    std::vector<std::string> hard; // records that cannot be read: nothing repairs them
    std::vector<std::string> soft; // tables, counts, links: what a repair run rebuilds
    std::set<std::string> users;   // user names found (upper case)
};

struct Obj {
    uint32_t type = 0, id = 0;
    int32_t key = -1;
    std::vector<uint8_t> bytes;
    SAMP_RECORD dec{};
    std::string name;
};

inline std::string up(std::string s) {
    for (char &c : s)
        c = (char)toupper((unsigned char)c);
    return s;
}

inline std::string attr_str(const SAMP_ATTRIBUTE &a) {
    return a.Length ? std::string((const char *)a.Value, a.Length) : std::string();
}

inline std::string sidstr(const SAMP_ATTRIBUTE &a) {
    return attr_str(a);
}

inline bool load_area(BLOB_HANDLE h, uint32_t area, uint32_t kind, SAMP_HASH_TABLE *t, Report &r) {
    void *buf = nullptr;
    uint32_t size = 0, w1 = 0, w2 = 0;
    memset(t, 0, sizeof *t);
    if (BlobRefreshHash(h, area, &size, &buf, &w1, &w2) != 0 ||
        SampInstallTable(t, kind, buf, size, w1, w2) != 0) {
        r.hard.push_back("hash area " + std::to_string(area) + " unreadable");
        return false;
    }
    return true;
}

inline void check_domain(uint32_t d, const std::string &path, bool controller, Report &r) {
    BLOB_HANDLE h = nullptr;
    if (BlobFileOpen(path.c_str(), &h) != 0) {
        r.hard.push_back("cannot open " + path);
        return;
    }
    SAMP_DEFINED_DOMAIN &dd = SampDefinedDomains[d];
    dd.BlobHandle = h;
    load_area(h, 0, SAMP_TABLE_RID, &dd.RidToKey, r);
    load_area(h, 1, SAMP_TABLE_OTHER, &dd.OtherToId, r);
    load_area(h, 2, SAMP_TABLE_IID, &dd.IidToKey, r);
    std::vector<Obj> objs;
    uint32_t pos = 0;
    for (;;) {
        uint32_t key = BlobEnum(h, &pos);
        if (key == BLOB_NOKEY)
            break;
        Obj o;
        void *data = nullptr;
        uint32_t len = 0, type = 0;
        if (BlobFetch(h, (int32_t)key, &len, &data, &type, 0) != 0) {
            r.hard.push_back("record " + std::to_string(key) + " unreadable");
            continue;
        }
        o.bytes.assign((uint8_t *)data, (uint8_t *)data + len);
        BlobFree(h, data);
        o.type = type;
        o.key = (int32_t)key;
        if (type > SampMembershipObjectType || type == SampServerObjectType ||
            SampDecodeRecord(type, o.bytes.data(), len, &o.dec) != 0) {
            r.hard.push_back("record " + std::to_string(key) + " does not decode");
            continue;
        }
        objs.push_back(std::move(o));
    }
    // Decoded views point into bytes: fix them after the vector settled.
    for (Obj &o : objs) {
        SampDecodeRecord(o.type, o.bytes.data(), (uint32_t)o.bytes.size(), &o.dec);
        const uint8_t *f = o.dec.Fixed;
        switch (o.type) {
        case SampGroupObjectType:
            o.id = SampGet32(f, SAMP_GROUP_RID);
            o.name = attr_str(o.dec.Attributes[1]);
            break;
        case SampAliasObjectType:
            o.id = SampGet32(f, SAMP_ALIAS_RID);
            o.name = attr_str(o.dec.Attributes[1]);
            break;
        case SampUserObjectType:
            o.id = SampGet32(f, SAMP_USER_RID);
            o.name = attr_str(o.dec.Attributes[1]);
            if (d == 1)
                r.users.insert(up(o.name));
            break;
        case SampPolicyObjectType:
            o.id = SAMP_POLICY_IID;
            break;
        case SampAccountObjectType:
            o.id = SampGet32(f, SAMP_ACCOUNT_IID);
            break;
        case SampTrustObjectType:
            o.id = SampGet32(f, SAMP_TRUST_IID);
            break;
        case SampSecretObjectType:
            o.id = SampGet32(f, SAMP_SECRET_IID);
            break;
        case SampMembershipObjectType:
            o.id = SampGet32(f, SAMP_MEMBERSHIP_IID);
            break;
        }
    }
    std::string tag = d ? "account: " : "builtin: ";
    // Counts and next ids.
    const Obj *dom = nullptr;
    std::map<uint32_t, uint32_t> count;
    uint32_t maxrid = 0, maxiid = 0;
    bool have_rid = false, have_iid = false;
    for (const Obj &o : objs) {
        count[o.type]++;
        if (o.type == SampDomainObjectType)
            dom = &o;
        else if (o.type >= 2 && o.type <= 4)
            maxrid = std::max(maxrid, o.id), have_rid = true;
        else if (o.type >= 6)
            maxiid = std::max(maxiid, o.id), have_iid = true;
    }
    if (!dom || count[SampDomainObjectType] != 1) {
        r.hard.push_back(tag + "domain object missing or repeated");
    } else {
        const uint8_t *f = dom->dec.Fixed;
        struct {
            uint32_t off, type;
        } c[] = {{SAMP_DOMAIN_USER_COUNT, 4},   {SAMP_DOMAIN_GROUP_COUNT, 2},
                 {SAMP_DOMAIN_ALIAS_COUNT, 3},  {SAMP_DOMAIN_TRUST_COUNT, 7},
                 {SAMP_DOMAIN_SECRET_COUNT, 8}, {SAMP_DOMAIN_ACCOUNT_COUNT, 6}};
        for (auto &x : c)
            if (SampGet32(f, x.off) != count[x.type])
                r.soft.push_back(tag + "count of type " + std::to_string(x.type));
        uint32_t nr = SampGet32(f, SAMP_DOMAIN_NEXT_RID), ni = SampGet32(f, SAMP_DOMAIN_NEXT_IID);
        if (nr < 1000 || (have_rid && nr <= maxrid))
            r.soft.push_back(tag + "NextRid " + std::to_string(nr));
        if (ni < 1000 || (have_iid && ni <= maxiid))
            r.soft.push_back(tag + "NextIid");
    }
    // Cross-checks.
    auto find = [&](uint32_t type, uint32_t id) -> const Obj * {
        for (const Obj &o : objs)
            if (o.type == type && o.id == id)
                return &o;
        return nullptr;
    };
    auto rid_in = [](const SAMP_ATTRIBUTE &a, uint32_t rid, uint32_t stride) {
        for (uint32_t i = 0; i < a.Count; i++)
            if (SampGet32(a.Value, stride * i) == rid)
                return true;
        return false;
    };
    if (controller && d == 1) {
        for (const Obj &u : objs) {
            if (u.type != SampUserObjectType)
                continue;
            const SAMP_ATTRIBUTE &g = u.dec.Attributes[SAMP_USER_ATTR_GROUPS];
            uint32_t pg = SampGet32(u.dec.Fixed, SAMP_USER_PRIMARY_GROUP);
            if (!rid_in(g, pg, 8))
                r.soft.push_back(tag + "primary group not in Groups of " + u.name);
            for (uint32_t i = 0; i < g.Count; i++) {
                const Obj *grp = find(SampGroupObjectType, SampGet32(g.Value, 8 * i));
                if (!grp || !rid_in(grp->dec.Attributes[SAMP_GROUP_ATTR_MEMBERS], u.id, 4))
                    r.soft.push_back(tag + "group link of " + u.name);
            }
        }
        for (const Obj &grp : objs) {
            if (grp.type != SampGroupObjectType)
                continue;
            const SAMP_ATTRIBUTE &m = grp.dec.Attributes[SAMP_GROUP_ATTR_MEMBERS];
            for (uint32_t i = 0; i < m.Count; i++) {
                const Obj *u = find(SampUserObjectType, SampGet32(m.Value, 4 * i));
                if (!u || !rid_in(u->dec.Attributes[SAMP_USER_ATTR_GROUPS], grp.id, 8))
                    r.soft.push_back(tag + "member link of " + grp.name);
            }
        }
    }
    auto membership_of = [&](const std::string &sid) -> const Obj * {
        for (const Obj &o : objs)
            if (o.type == SampMembershipObjectType &&
                sidstr(o.dec.Attributes[SAMP_MEMBERSHIP_ATTR_SID]) == sid)
                return &o;
        return nullptr;
    };
    for (const Obj &a : objs) {
        if (a.type != SampAliasObjectType)
            continue;
        const SAMP_ATTRIBUTE &m = a.dec.Attributes[SAMP_ALIAS_ATTR_MEMBERS];
        uint32_t off = 0;
        for (uint32_t i = 0; i < m.Count; i++) {
            uint32_t n = 8 + 4 * m.Value[off + 1];
            std::string sid((const char *)m.Value + off, n);
            off += n;
            const Obj *mb = membership_of(sid);
            if (!mb || !rid_in(mb->dec.Attributes[SAMP_MEMBERSHIP_ATTR_RID_LIST], a.id, 4))
                r.soft.push_back(tag + "alias link of " + a.name);
        }
    }
    for (const Obj &mb : objs) {
        if (mb.type != SampMembershipObjectType)
            continue;
        const SAMP_ATTRIBUTE &l = mb.dec.Attributes[SAMP_MEMBERSHIP_ATTR_RID_LIST];
        std::string sid = sidstr(mb.dec.Attributes[SAMP_MEMBERSHIP_ATTR_SID]);
        for (uint32_t i = 0; i < l.Count; i++) {
            const Obj *a = find(SampAliasObjectType, SampGet32(l.Value, 4 * i));
            bool ok = false;
            if (a) {
                const SAMP_ATTRIBUTE &m = a->dec.Attributes[SAMP_ALIAS_ATTR_MEMBERS];
                uint32_t off = 0;
                for (uint32_t k = 0; k < m.Count; k++) {
                    uint32_t n = 8 + 4 * m.Value[off + 1];
                    ok = ok || std::string((const char *)m.Value + off, n) == sid;
                    off += n;
                }
            }
            if (!ok)
                r.soft.push_back(tag + "membership link");
        }
    }
    // Tables.
    std::vector<bool> c0(dd.RidToKey.EntryCount), c1(dd.OtherToId.EntryCount),
        c2(dd.IidToKey.EntryCount);
    for (const Obj &o : objs) {
        if (o.type <= SampUserObjectType) {
            uint32_t rid = o.type == SampDomainObjectType ? 0 : o.id;
            uint32_t i;
            if (SampLookupIndexByRid(rid, d, &i) != 0) {
                r.soft.push_back(tag + "no RID entry for " + std::to_string(rid));
                continue;
            }
            const uint8_t *e = SampEntry(&dd.RidToKey, i);
            uint32_t uac = o.type == 4 ? SampGet32(o.dec.Fixed, SAMP_USER_ACCOUNT_CONTROL) : 0;
            uint32_t ds = 0;
            if (o.type == 2 || o.type == 3)
                ds = 28 + 2 * (o.dec.Attributes[1].Length + o.dec.Attributes[2].Length);
            if (o.type == 4) {
                uint32_t n = o.dec.Attributes[1].Length, fn = o.dec.Attributes[2].Length,
                         ac = o.dec.Attributes[3].Length;
                if (uac & 0x18)
                    ds = 36 + 2 * (n + fn + ac);
                if (uac & 0x180)
                    ds = 28 + 2 * (n + ac);
                if (uac & 0x40)
                    ds = 28 + 2 * (n + ac);
            }
            std::string pre = o.name.substr(0, 20);
            if (SampGet32(e, SAMP_RID_ENTRY_UAC) != uac ||
                SampGet32(e, SAMP_RID_ENTRY_DISPLAY_SIZE) != ds ||
                SampGet32(e, SAMP_RID_ENTRY_NAME_LENGTH) != o.name.size() ||
                strncmpi((const char *)e + SAMP_RID_ENTRY_PREFIX, pre.c_str(), 20) != 0 ||
                (int32_t)SampGet32(e, SAMP_RID_ENTRY_KEY) != o.key ||
                SampGet32(e, SAMP_RID_ENTRY_TYPE) != o.type)
                r.soft.push_back(tag + "wrong RID entry for " + std::to_string(rid));
            if (c0[i])
                r.soft.push_back(tag + "RID entry claimed twice");
            c0[i] = true;
            if (o.type == SampDomainObjectType)
                continue;
            MBSCHAR_STRING n{(uint16_t)o.name.size(), (uint16_t)o.name.size(),
                             (char *)o.name.data()};
            uint32_t id, k;
            if (SampLookupRidOrIidByNameOrSid(&n, nullptr, d, o.type, &id, &k) != 0 || id != o.id)
                r.soft.push_back(tag + "no name entry for " + o.name);
            else if (c1[k])
                r.soft.push_back(tag + "name entry claimed twice");
            else
                c1[k] = true;
            continue;
        }
        uint32_t i;
        if (SampLookupIndexByIid(o.id, d, &i) != 0) {
            r.soft.push_back(tag + "no IID entry for " + std::to_string(o.id));
            continue;
        }
        const uint8_t *e = SampEntry(&dd.IidToKey, i);
        if ((int32_t)SampGet32(e, SAMP_IID_ENTRY_KEY) != o.key ||
            SampGet32(e, SAMP_IID_ENTRY_TYPE) != o.type)
            r.soft.push_back(tag + "wrong IID entry");
        if (c2[i])
            r.soft.push_back(tag + "IID entry claimed twice");
        c2[i] = true;
        if (o.type == SampPolicyObjectType)
            continue;
        if (o.type == SampSecretObjectType) {
            // Secrets are entered by name.
            std::string name = attr_str(o.dec.Attributes[SAMP_SECRET_ATTR_NAME]);
            MBSCHAR_STRING n{(uint16_t)name.size(), (uint16_t)name.size(), (char *)name.data()};
            uint32_t id, k;
            if (SampLookupRidOrIidByNameOrSid(&n, nullptr, d, o.type, &id, &k) != 0 || id != o.id)
                r.soft.push_back(tag + "no secret name entry");
            else if (c1[k])
                r.soft.push_back(tag + "secret name entry claimed twice");
            else
                c1[k] = true;
            continue;
        }
        uint32_t at = o.type == SampAccountObjectType ? SAMP_ACCOUNT_ATTR_SID
                      : o.type == SampTrustObjectType ? SAMP_TRUST_ATTR_SID
                                                      : SAMP_MEMBERSHIP_ATTR_SID;
        std::string sid = sidstr(o.dec.Attributes[at]);
        uint32_t id, k;
        if (SampLookupRidOrIidByNameOrSid(nullptr, (PSID)sid.data(), d, o.type, &id, &k) != 0 ||
            id != o.id)
            r.soft.push_back(tag + "no SID entry");
        else if (c1[k])
            r.soft.push_back(tag + "SID entry claimed twice");
        else
            c1[k] = true;
    }
    auto unclaimed = [&](const SAMP_HASH_TABLE &t, const std::vector<bool> &c, uint32_t off,
                         const char *what) {
        uint32_t used = 0, freed = 0;
        for (uint32_t i = 0; i < t.EntryCount; i++) {
            uint32_t ty = SampGet32(SampEntry(&t, i), off);
            if (ty == HASH_ENTRY_FREED)
                freed++;
            if (ty == HASH_ENTRY_FREED || ty == HASH_ENTRY_NEVER_USED)
                continue;
            used++;
            if (!c[i])
                r.soft.push_back(tag + "unclaimed " + what + " entry " + std::to_string(i));
        }
        if (used != t.Used || freed != t.Freed)
            r.soft.push_back(tag + what + " table counts");
    };
    unclaimed(dd.RidToKey, c0, SAMP_RID_ENTRY_TYPE, "RID");
    unclaimed(dd.OtherToId, c1, SAMP_OTHER_ENTRY_TYPE, "other");
    unclaimed(dd.IidToKey, c2, SAMP_IID_ENTRY_TYPE, "IID");
    // Ranks: per class 0 .. n-1 once each, names strictly ascending ignoring case.
    std::map<int, std::map<int32_t, std::string>> cls;
    std::map<int, uint32_t> ncls;
    for (uint32_t i = 0; i < dd.RidToKey.EntryCount; i++) {
        const uint8_t *e = SampEntry(&dd.RidToKey, i);
        uint32_t ty = SampGet32(e, SAMP_RID_ENTRY_TYPE);
        if (ty < 1 || ty > 4)
            continue;
        int c = SampDisplayClass(ty, SampGet32(e, SAMP_RID_ENTRY_UAC));
        int32_t rank = (int32_t)SampGet32(e, SAMP_RID_ENTRY_RANK);
        if (c < 0) {
            if (rank != -1)
                r.soft.push_back(tag + "rank of unranked object");
            continue;
        }
        ncls[c]++;
        const Obj *o = find(ty, SampGet32(e, SAMP_RID_ENTRY_RID));
        if (cls[c].count(rank))
            r.soft.push_back(tag + "rank repeated");
        cls[c][rank] = o ? o->name : std::string();
    }
    for (auto &[c, ranks] : cls) {
        std::string prev;
        bool first = true;
        for (auto &[rank, name] : ranks) {
            if (rank < 0 || (uint32_t)rank >= ncls[c])
                r.soft.push_back(tag + "rank out of range");
            MBSCHAR_STRING a{(uint16_t)prev.size(), (uint16_t)prev.size(), prev.data()};
            MBSCHAR_STRING b{(uint16_t)name.size(), (uint16_t)name.size(), (char *)name.data()};
            if (!first && RtlCompareMbsCharString(&a, &b, 1) >= 0)
                r.soft.push_back(tag + "ranks out of order at " + name);
            prev = name;
            first = false;
        }
    }
    BlobFileClose(h);
    dd.BlobHandle = nullptr;
}

inline void check_root(const std::string &path, Report &r) {
    BLOB_HANDLE h = nullptr;
    if (BlobFileOpen(path.c_str(), &h) != 0) {
        r.hard.push_back("cannot open " + path);
        return;
    }
    SampRootBlobHandle = h;
    load_area(h, 0, SAMP_TABLE_ROOT, &SampRootTable, r);
    load_area(h, 1, SAMP_TABLE_UNAME, &SampUNameToSidHashTable, r);
    load_area(h, 2, SAMP_TABLE_SIDU, &SampSidToUNameHashTable, r);
    uint32_t pos = 0;
    int servers = 0;
    std::set<uint32_t> keys;
    for (;;) {
        uint32_t key = BlobEnum(h, &pos);
        if (key == BLOB_NOKEY)
            break;
        void *data = nullptr;
        uint32_t len = 0, type = 0;
        if (BlobFetch(h, (int32_t)key, &len, &data, &type, 0) != 0) {
            r.hard.push_back("lsa record unreadable");
            continue;
        }
        SAMP_RECORD dec;
        PSID sid;
        char name[21];
        if (type == SampServerObjectType) {
            servers++;
            if (SampDecodeRecord(type, data, len, &dec) != 0)
                r.hard.push_back("server object does not decode");
            if (SampRootTable.EntryCount < 1 || SampGet32(SampRootTable.Entries, 0) != key)
                r.soft.push_back("root table");
        } else if (type == SampSidUNameObjectType) {
            if (SampDecodeSidUName(data, len, name, &sid) != 0)
                r.hard.push_back("SidUName record does not decode");
            else if (SampLookupSidUName(sid, nullptr) != (int32_t)key)
                r.soft.push_back(std::string("SID entry of ") + name);
            else
                keys.insert(key);
        } else {
            r.hard.push_back("lsa record of type " + std::to_string(type));
        }
        BlobFree(h, data);
    }
    if (servers != 1)
        r.hard.push_back("server objects: " + std::to_string(servers));
    std::set<uint32_t> named;
    const SAMP_HASH_TABLE &u = SampUNameToSidHashTable;
    for (uint32_t i = 0; i < u.EntryCount; i++) {
        const uint8_t *e = SampEntry(&u, i);
        if (SampGet32(e, SAMP_UNAME_ENTRY_TYPE) != SampSidUNameObjectType)
            continue;
        uint32_t k = SampGet32(e, SAMP_UNAME_ENTRY_KEY);
        if (!keys.count(k) || named.count(k))
            r.soft.push_back("UName entry " + std::to_string(i));
        named.insert(k);
    }
    if (named.size() != keys.size())
        r.soft.push_back("UName entries missing");
    BlobFileClose(h);
    SampRootBlobHandle = nullptr;
}

inline Report check(const std::string &account_path, bool controller) {
    Report r;
    check_domain(0, ozktest::root_path("datafiles/Builtin"), controller, r);
    check_domain(1, account_path, controller, r);
    check_root(ozktest::root_path("datafiles/lsa"), r);
    return r;
}

} // namespace reader
