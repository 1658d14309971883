// The domain object of the SAM operation set: open, its information classes, name and RID
// look-ups, the alias memberships of a SID list, the removal of a foreign SID from every alias,
// and the creation of users, groups and aliases with their RID, descriptor and defaults.
#include <string.h>
#include <time.h>

#include <algorithm>
#include <optional>

#include "samp.h"

using namespace ledger;

namespace {

constexpr uint32_t kMaxLookup = 1000;

std::string domain_name(uint32_t d) {
    if (d == FILE_BUILTIN)
        return "Builtin";
    Obj srv;
    if (load_server(srv) == 0)
        return srv.text(SAMP_SERVER_ATTR_DOMAIN_NAME);
    return std::string();
}

void time_slot(OLD_LARGE_INTEGER &t, uint32_t v) {
    t.LowPart = v;
    t.HighPart = (int32_t)v < 0 ? -1 : 0;
}

void count_slot(LARGE_INTEGER &c, uint64_t v) {
    c.QuadPart = (int64_t)v;
}

NTSTATUS fill_general(const Obj &dom, uint32_t d, VOR_SAMPR_DOMAIN_GENERAL_INFORMATION &g) {
    time_slot(g.ForceLogoff, dom.u32(SAMP_DOMAIN_FORCE_LOGOFF));
    count_slot(g.ModifiedCount, modified_count(dom));
    g.ServerState = dom.u32(SAMP_DOMAIN_SERVER_STATE);
    g.ServerRole = dom.u32(SAMP_DOMAIN_SERVER_ROLE);
    g.UasCompatibilityRequired = dom.fixed[SAMP_DOMAIN_UAS_COMPATIBILITY];
    g.UserCount = dom.u32(SAMP_DOMAIN_USER_COUNT);
    g.GroupCount = dom.u32(SAMP_DOMAIN_GROUP_COUNT);
    g.AliasCount = dom.u32(SAMP_DOMAIN_ALIAS_COUNT);
    if (!dup_string(g.OemInformation, dom.text(SAMP_DOMAIN_ATTR_OEM_INFORMATION)) ||
        !dup_string(g.DomainName, domain_name(d)) ||
        !dup_string(g.ReplicaSource, dom.text(SAMP_DOMAIN_ATTR_REPLICA)))
        return kNoMemory;
    return 0;
}

void fill_lockout(const Obj &dom, OLD_LARGE_INTEGER &dur, OLD_LARGE_INTEGER &win, uint16_t &th) {
    time_slot(dur, dom.u32(SAMP_DOMAIN_LOCKOUT_DURATION));
    time_slot(win, dom.u32(SAMP_DOMAIN_LOCKOUT_WINDOW));
    th = dom.u16(SAMP_DOMAIN_LOCKOUT_THRESHOLD);
}

uint32_t query_need(uint32_t c) {
    return c == 1 || c == 12 ? DOMAIN_READ_PASSWORD_PARAMETERS : DOMAIN_READ_OTHER_PARAMETERS;
}

NTSTATUS query_domain(SAMPR_HANDLE domain, uint32_t c, VOR_SAMPR_DOMAIN_INFO_BUFFER **out) {
    if (!out)
        return kInvalidParameter;
    *out = nullptr;
    if (c < 1 || c > 13 || c == 10) {
        HandleInfo hi;
        NTSTATUS s = begin(domain, HANDLE_DOMAIN, 0, hi);
        return s ? s : kInvalidInfoClass;
    }
    HandleInfo hi;
    NTSTATUS s = begin(domain, HANDLE_DOMAIN, query_need(c), hi);
    if (s)
        return s;
    StoreLock lk(false);
    if ((s = lk.status()) != 0)
        return s;
    Obj dom;
    if ((s = load(hi.domain, 0, SampDomainObjectType, dom)) != 0)
        return s;
    VOR_SAMPR_DOMAIN_INFO_BUFFER *b =
        static_cast<VOR_SAMPR_DOMAIN_INFO_BUFFER *>(lmcalloc(1, sizeof *b));
    if (!b)
        return kNoMemory;
    switch (c) {
    case 1:
        b->Password.MinPasswordLength = dom.u16(SAMP_DOMAIN_MIN_PASSWORD_LENGTH);
        b->Password.PasswordHistoryLength = dom.u16(SAMP_DOMAIN_PASSWORD_HISTORY_LENGTH);
        b->Password.PasswordProperties = dom.u32(SAMP_DOMAIN_PASSWORD_PROPERTIES);
        time_slot(b->Password.MaxPasswordAge, dom.u32(SAMP_DOMAIN_MAX_PASSWORD_AGE));
        time_slot(b->Password.MinPasswordAge, dom.u32(SAMP_DOMAIN_MIN_PASSWORD_AGE));
        break;
    case 2:
        s = fill_general(dom, hi.domain, b->General);
        break;
    case 3:
        time_slot(b->Logoff, dom.u32(SAMP_DOMAIN_FORCE_LOGOFF));
        break;
    case 4:
        s = dup_string(b->Oem, dom.text(SAMP_DOMAIN_ATTR_OEM_INFORMATION)) ? 0 : kNoMemory;
        break;
    case 5:
        s = dup_string(b->Name, domain_name(hi.domain)) ? 0 : kNoMemory;
        break;
    case 6:
        s = dup_string(b->Replication, dom.text(SAMP_DOMAIN_ATTR_REPLICA)) ? 0 : kNoMemory;
        break;
    case 7:
        b->Role = dom.u32(SAMP_DOMAIN_SERVER_ROLE);
        break;
    case 8:
        count_slot(b->Modified.DomainModifiedCount, modified_count(dom));
        time_slot(b->Modified.CreationTime, dom.u32(SAMP_DOMAIN_CREATION_TIME));
        break;
    case 9:
        b->State.ServerState = dom.u32(SAMP_DOMAIN_SERVER_STATE);
        break;
    case 11:
        s = fill_general(dom, hi.domain, b->General2.I1);
        fill_lockout(dom, b->General2.LockoutDuration, b->General2.LockoutObservationWindow,
                     b->General2.LockoutThreshold);
        break;
    case 12:
        fill_lockout(dom, b->Lockout.LockoutDuration, b->Lockout.LockoutObservationWindow,
                     b->Lockout.LockoutThreshold);
        break;
    case 13:
        count_slot(b->Modified2.DomainModifiedCount, modified_count(dom));
        time_slot(b->Modified2.CreationTime, dom.u32(SAMP_DOMAIN_CREATION_TIME));
        count_slot(b->Modified2.ModifiedCountAtLastPromotion,
                   (uint64_t)dom.u32(SAMP_DOMAIN_MODIFIED_AT_PROMOTION) |
                       ((uint64_t)dom.u32(SAMP_DOMAIN_MODIFIED_AT_PROMOTION + 4) << 32));
        break;
    }
    if (s) {
        SamIFree_VOR_SAMPR_DOMAIN_INFO_BUFFER(b, c);
        return s;
    }
    *out = b;
    return 0;
}

bool text_ok(const MBSCHAR_STRING &s) {
    return s.Length <= SAMP_MAX_NAME && (s.Length == 0 || s.Buffer) && s.MaximumLength >= s.Length;
}

// A look-up of one name: RID and use, or 0 and unknown.
void lookup_name(uint32_t d, const MBSCHAR_STRING &n, uint32_t &rid, uint32_t &use) {
    rid = 0;
    use = SidTypeUnknown;
    uint32_t i;
    if (!text_ok(n) || n.Length == 0 ||
        SampLookupRidOrIidByNameOrSid(&n, nullptr, d, 0, &rid, nullptr) != 0 ||
        SampLookupIndexByRid(rid, d, &i) != 0) {
        rid = 0;
        return;
    }
    switch (SampGet32(SampEntry(&SampDefinedDomains[d].RidToKey, i), SAMP_RID_ENTRY_TYPE)) {
    case SampUserObjectType:
        use = SidTypeUser;
        break;
    case SampGroupObjectType:
        use = SidTypeGroup;
        break;
    case SampAliasObjectType:
        use = SidTypeAlias;
        break;
    default:
        rid = 0;
    }
}

uint32_t *new_ulongs(uint32_t n) {
    return static_cast<uint32_t *>(lmcalloc(n ? n : 1, sizeof(uint32_t)));
}

} // namespace

namespace ledger {

// Creation of a user, group or alias: everything a create entry point shares.
NTSTATUS create_account(SAMPR_HANDLE domain, uint32_t type, const MBSCHAR_STRING *name,
                        uint32_t uac, uint32_t access, SAMPR_HANDLE *out, uint32_t *granted,
                        uint32_t *rid_out) {
    uint32_t need = type == SampUserObjectType    ? DOMAIN_CREATE_USER
                    : type == SampGroupObjectType ? DOMAIN_CREATE_GROUP
                                                  : DOMAIN_CREATE_ALIAS;
    HandleInfo hi;
    NTSTATUS s = begin(domain, HANDLE_DOMAIN, need, hi);
    if (s)
        return s;
    if (!out || !rid_out)
        return kInvalidParameter;
    *out = nullptr;
    *rid_out = 0;
    if (granted)
        *granted = 0;
    if ((s = check_name(name)) != 0)
        return s;
    if (type != SampAliasObjectType && hi.domain != FILE_ACCOUNT)
        return kAccessDenied;
    uint32_t d = hi.domain;
    StoreLock lk(true);
    if ((s = lk.status()) != 0)
        return s;
    if ((s = name_free(d, *name, 0xFFFFFFFFu)) != 0)
        return s;

    // The RID first: the domain object is stored with NextRid moved on.
    Obj dom;
    if ((s = load(d, 0, SampDomainObjectType, dom)) != 0)
        return s;
    uint32_t rid = std::max<uint32_t>(dom.u32(SAMP_DOMAIN_NEXT_RID), 1000);
    while (key_by_rid(d, rid) != BLOB_INVALID_KEY)
        rid++;
    if (rid == 0xFFFFFFFFu)
        return kUnsuccessful;

    Obj o;
    o.init(type, d);
    o.id = rid;
    Bytes sd;
    if ((s = new_object_sd(type, d, rid, sd)) != 0)
        return s;
    // The creator holds the create right: the handle gets the access it asked for.
    SAMPR_HANDLE h = nullptr;
    uint32_t g = access;
    const GENERIC_MAPPING *map = mapping_of(kind_of_type(type));
    RtlMapGenericMask(&g, map);
    if (g & SAM_MAXIMUM_ALLOWED)
        g = (g & ~SAM_MAXIMUM_ALLOWED) | map->GenericAll;
    if (hi.trusted)
        g = kAllAccess;
    if ((s = handle_open_object(kind_of_type(type), d, rid, g, &h)) != 0)
        return s;
    if (g == kAllAccess)
        g = map->GenericAll;
    dom.put32(SAMP_DOMAIN_NEXT_RID, rid + 1);
    if ((s = dom.save()) != 0) {
        handle_release(h);
        return s;
    }
    o.vals[0] = sd;
    o.quals[0] = SAMP_SD_QUALIFIER;
    o.set_text(1, *name);
    uint32_t count_at = SAMP_DOMAIN_USER_COUNT;
    Delta delta;
    delta.rid = rid;
    delta.name = o.text(1);
    switch (type) {
    case SampUserObjectType:
        o.put32(SAMP_USER_REVISION, SAMP_REVISION_CURRENT);
        o.put32(SAMP_USER_ACCOUNT_EXPIRES, LEDGER_TIME_NEVER);
        o.put32(SAMP_USER_RID, rid);
        o.put32(SAMP_USER_PRIMARY_GROUP, 513);
        o.put32(SAMP_USER_ACCOUNT_CONTROL, uac);
        o.vals[SAMP_USER_ATTR_LOGON_HOURS].assign(21, 0xFF);
        o.quals[SAMP_USER_ATTR_LOGON_HOURS] = 168;
        put_groups(o, {{513, 7}});
        delta.type = DELTA_USER;
        break;
    case SampGroupObjectType:
        o.put32(SAMP_GROUP_REVISION, SAMP_REVISION_CURRENT);
        o.put32(SAMP_GROUP_RID, rid);
        o.put32(SAMP_GROUP_ATTRIBUTES, 7);
        count_at = SAMP_DOMAIN_GROUP_COUNT;
        delta.type = DELTA_GROUP;
        break;
    default:
        o.put32(SAMP_ALIAS_RID, rid);
        count_at = SAMP_DOMAIN_ALIAS_COUNT;
        delta.type = DELTA_ALIAS;
        break;
    }
    MBSCHAR_STRING n{(uint16_t)delta.name.size(), (uint16_t)delta.name.size(), delta.name.data()};
    s = o.store_new();
    if (s == 0 && type == SampUserObjectType) {
        Obj users;
        if (load(d, 513, SampGroupObjectType, users) == 0) {
            std::vector<uint32_t> m = rids_of(users.vals[SAMP_GROUP_ATTR_MEMBERS], 4);
            m.push_back(rid);
            put_rids(users, SAMP_GROUP_ATTR_MEMBERS, m);
            s = users.save();
        }
    }
    if (s == 0) {
        SampTransactionWithinDomain = 1;
        SampTransactionDomainIndex = d;
        s = SampAddEntryByRid(d, rid, o.key, type, uac, display_size(o), &n);
        SampTransactionWithinDomain = 0;
    }
    if (s == 0)
        s = SampAddRidOrIidByNameOrSid(d, &n, nullptr, type, rid);
    if (s == 0)
        s = commit(d, delta, [count_at](Obj &x) { x.put32(count_at, x.u32(count_at) + 1); });
    if (s) {
        handle_release(h);
        return s;
    }
    *out = h;
    *rid_out = rid;
    if (granted)
        *granted = g;
    return 0;
}

} // namespace ledger

extern "C" {

NTSTATUS VorSamrOpenDomain(SAMPR_HANDLE server, uint32_t access, PSID sid, SAMPR_HANDLE *domain) {
    HandleInfo hi;
    NTSTATUS s = begin(server, HANDLE_SERVER, SAM_SERVER_LOOKUP_DOMAIN, hi);
    if (s)
        return s;
    if (!domain || !valid_sid(sid))
        return kInvalidParameter;
    *domain = nullptr;
    uint32_t d;
    if (RtlEqualSid(sid, domain_sid(FILE_ACCOUNT)))
        d = FILE_ACCOUNT;
    else if (RtlEqualSid(sid, domain_sid(FILE_BUILTIN)))
        d = FILE_BUILTIN;
    else
        return kNoSuchDomain;
    StoreLock lk(false);
    if ((s = lk.status()) != 0)
        return s;
    Obj dom;
    if ((s = load(d, 0, SampDomainObjectType, dom)) != 0)
        return s;
    return open_child(hi, HANDLE_DOMAIN, d, 0, dom.vals[SAMP_DOMAIN_ATTR_SD], access, domain,
                      nullptr);
}

NTSTATUS VorSamrQueryInformationDomain(SAMPR_HANDLE domain, uint32_t info_class,
                                       VOR_SAMPR_DOMAIN_INFO_BUFFER **buffer) {
    return query_domain(domain, info_class, buffer);
}
NTSTATUS VorSamrQueryInformationDomain2(SAMPR_HANDLE domain, uint32_t info_class,
                                        VOR_SAMPR_DOMAIN_INFO_BUFFER **buffer) {
    return query_domain(domain, info_class, buffer);
}

NTSTATUS VorSamrSetInformationDomain(SAMPR_HANDLE domain, uint32_t c,
                                     const VOR_SAMPR_DOMAIN_INFO_BUFFER *b) {
    uint32_t need;
    switch (c) {
    case 1:
    case 12:
        need = DOMAIN_WRITE_PASSWORD_PARAMS;
        break;
    case 3:
    case 4:
        need = DOMAIN_WRITE_OTHER_PARAMETERS;
        break;
    case 6:
    case 7:
    case 9:
        need = DOMAIN_ADMINISTER_SERVER;
        break;
    default: {
        HandleInfo hi;
        NTSTATUS s = begin(domain, HANDLE_DOMAIN, 0, hi);
        return s ? s : kInvalidInfoClass;
    }
    }
    HandleInfo hi;
    NTSTATUS s = begin(domain, HANDLE_DOMAIN, need, hi);
    if (s)
        return s;
    if (!b)
        return kInvalidParameter;
    if (c == 1 && (b->Password.MinPasswordLength > 256 || b->Password.PasswordHistoryLength > 24 ||
                   (int32_t)b->Password.MaxPasswordAge.LowPart > 0 ||
                   (int32_t)b->Password.MinPasswordAge.LowPart > 0))
        return kInvalidParameter;
    if ((c == 4 && !text_ok(b->Oem)) || (c == 6 && !text_ok(b->Replication)) ||
        (c == 7 && b->Role != 2 && b->Role != 3) ||
        (c == 9 && b->State.ServerState != 1 && b->State.ServerState != 2))
        return kInvalidParameter;
    if (c == 12 && ((int32_t)b->Lockout.LockoutDuration.LowPart > 0 ||
                    (int32_t)b->Lockout.LockoutObservationWindow.LowPart > 0))
        return kInvalidParameter;
    // The replica source and the role are set on a backup too: promotion needs them.
    std::optional<BackupWriteAllowed> role;
    if (c == 6 || c == 7)
        role.emplace();
    StoreLock lk(true);
    if ((s = lk.status()) != 0)
        return s;
    Obj dom;
    if ((s = load(hi.domain, 0, SampDomainObjectType, dom)) != 0)
        return s;
    Delta d;
    d.type = DELTA_DOMAIN;
    d.immediate = c == 1 || c == 12;
    bool text = c == 4 || c == 6;
    if (text) {
        // The texts live in the record's values: store them before the count moves on.
        if (c == 4)
            dom.set_text(SAMP_DOMAIN_ATTR_OEM_INFORMATION, b->Oem);
        else
            dom.set_text(SAMP_DOMAIN_ATTR_REPLICA, b->Replication);
        if ((s = dom.save()) != 0)
            return s;
    }
    return commit(hi.domain, d, [c, b](Obj &x) {
        switch (c) {
        case 1:
            x.put16(SAMP_DOMAIN_MIN_PASSWORD_LENGTH, b->Password.MinPasswordLength);
            x.put16(SAMP_DOMAIN_PASSWORD_HISTORY_LENGTH, b->Password.PasswordHistoryLength);
            x.put32(SAMP_DOMAIN_PASSWORD_PROPERTIES, b->Password.PasswordProperties);
            x.put32(SAMP_DOMAIN_MAX_PASSWORD_AGE, b->Password.MaxPasswordAge.LowPart);
            x.put32(SAMP_DOMAIN_MIN_PASSWORD_AGE, b->Password.MinPasswordAge.LowPart);
            break;
        case 3:
            x.put32(SAMP_DOMAIN_FORCE_LOGOFF, b->Logoff.LowPart);
            break;
        case 7:
            if (x.u32(SAMP_DOMAIN_SERVER_ROLE) == 2 && b->Role == 3) {
                x.put32(SAMP_DOMAIN_MODIFIED_AT_PROMOTION, x.u32(SAMP_DOMAIN_MODIFIED_COUNT));
                x.put32(SAMP_DOMAIN_MODIFIED_AT_PROMOTION + 4,
                        x.u32(SAMP_DOMAIN_MODIFIED_COUNT + 4));
            }
            x.put32(SAMP_DOMAIN_SERVER_ROLE, b->Role);
            break;
        case 9:
            x.put32(SAMP_DOMAIN_SERVER_STATE, b->State.ServerState);
            break;
        case 12:
            x.put32(SAMP_DOMAIN_LOCKOUT_DURATION, b->Lockout.LockoutDuration.LowPart);
            x.put32(SAMP_DOMAIN_LOCKOUT_WINDOW, b->Lockout.LockoutObservationWindow.LowPart);
            x.put16(SAMP_DOMAIN_LOCKOUT_THRESHOLD, b->Lockout.LockoutThreshold);
            break;
        }
    });
}

NTSTATUS VorSamrCreateGroupInDomain(SAMPR_HANDLE domain, const MBSCHAR_STRING *name,
                                    uint32_t access, SAMPR_HANDLE *group, uint32_t *rid) {
    return create_account(domain, SampGroupObjectType, name, 0, access, group, nullptr, rid);
}

NTSTATUS VorSamrCreateAliasInDomain(SAMPR_HANDLE domain, const MBSCHAR_STRING *name,
                                    uint32_t access, SAMPR_HANDLE *alias, uint32_t *rid) {
    return create_account(domain, SampAliasObjectType, name, 0, access, alias, nullptr, rid);
}

NTSTATUS VorSamrCreateUserInDomain(SAMPR_HANDLE domain, const MBSCHAR_STRING *name, uint32_t access,
                                   SAMPR_HANDLE *user, uint32_t *rid) {
    return create_account(domain, SampUserObjectType, name,
                          USER_NORMAL_ACCOUNT | USER_ACCOUNT_DISABLED | USER_PASSWORD_NOT_REQUIRED,
                          access, user, nullptr, rid);
}

NTSTATUS VorSamrCreateUser2InDomain(SAMPR_HANDLE domain, const MBSCHAR_STRING *name,
                                    uint32_t account_type, uint32_t access, SAMPR_HANDLE *user,
                                    uint32_t *granted, uint32_t *rid) {
    if (account_type != USER_NORMAL_ACCOUNT && account_type != USER_WORKSTATION_TRUST_ACCOUNT &&
        account_type != USER_SERVER_TRUST_ACCOUNT &&
        account_type != USER_INTERDOMAIN_TRUST_ACCOUNT) {
        HandleInfo hi;
        NTSTATUS s = begin(domain, HANDLE_DOMAIN, 0, hi);
        return s ? s : kInvalidParameter;
    }
    return create_account(domain, SampUserObjectType, name,
                          account_type | USER_ACCOUNT_DISABLED | USER_PASSWORD_NOT_REQUIRED, access,
                          user, granted, rid);
}

NTSTATUS VorSamrLookupNamesInDomain(SAMPR_HANDLE domain, uint32_t count,
                                    const MBSCHAR_STRING *names, SAMPR_ULONG_ARRAY *rids,
                                    SAMPR_ULONG_ARRAY *use) {
    HandleInfo hi;
    NTSTATUS s = begin(domain, HANDLE_DOMAIN, DOMAIN_LOOKUP, hi);
    if (s)
        return s;
    if (!rids || !use || (count && !names))
        return kInvalidParameter;
    *rids = SAMPR_ULONG_ARRAY{0, nullptr};
    *use = SAMPR_ULONG_ARRAY{0, nullptr};
    if (count > kMaxLookup)
        return kTooManyNames;
    if (count == 0)
        return 0;
    StoreLock lk(false);
    if ((s = lk.status()) != 0)
        return s;
    uint32_t *r = new_ulongs(count), *u = new_ulongs(count);
    if (!r || !u) {
        lmfree(r);
        lmfree(u);
        return kNoMemory;
    }
    uint32_t mapped = 0;
    for (uint32_t i = 0; i < count; i++) {
        lookup_name(hi.domain, names[i], r[i], u[i]);
        if (u[i] != SidTypeUnknown)
            mapped++;
    }
    *rids = SAMPR_ULONG_ARRAY{count, r};
    *use = SAMPR_ULONG_ARRAY{count, u};
    return mapped == count ? 0 : mapped ? kSomeMapped : kNoneMapped;
}

NTSTATUS VorSamrLookupIdsInDomain(SAMPR_HANDLE domain, uint32_t count, const uint32_t *rids,
                                  SAMPR_RETURNED_USTRING_ARRAY *names, SAMPR_ULONG_ARRAY *use) {
    HandleInfo hi;
    NTSTATUS s = begin(domain, HANDLE_DOMAIN, DOMAIN_LOOKUP, hi);
    if (s)
        return s;
    if (!names || !use || (count && !rids))
        return kInvalidParameter;
    *names = SAMPR_RETURNED_USTRING_ARRAY{0, nullptr};
    *use = SAMPR_ULONG_ARRAY{0, nullptr};
    if (count > kMaxLookup)
        return kTooManyNames;
    if (count == 0)
        return 0;
    StoreLock lk(false);
    if ((s = lk.status()) != 0)
        return s;
    MBSCHAR_STRING *n = static_cast<MBSCHAR_STRING *>(lmcalloc(count, sizeof(MBSCHAR_STRING)));
    uint32_t *u = new_ulongs(count);
    if (!n || !u) {
        lmfree(n);
        lmfree(u);
        return kNoMemory;
    }
    uint32_t mapped = 0;
    const SAMP_HASH_TABLE &t = SampDefinedDomains[hi.domain].RidToKey;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t idx;
        u[i] = SidTypeUnknown;
        if (SampLookupIndexByRid(rids[i], hi.domain, &idx) != 0 || rids[i] == 0)
            continue;
        const uint8_t *e = SampEntry(&t, idx);
        uint32_t ty = SampGet32(e, SAMP_RID_ENTRY_TYPE);
        u[i] = ty == SampUserObjectType    ? SidTypeUser
               : ty == SampGroupObjectType ? SidTypeGroup
                                           : SidTypeAlias;
        if (!dup_string(n[i], entry_name(hi.domain, e))) {
            for (uint32_t k = 0; k <= i; k++)
                lmfree(n[k].Buffer);
            lmfree(n);
            lmfree(u);
            return kNoMemory;
        }
        mapped++;
    }
    *names = SAMPR_RETURNED_USTRING_ARRAY{count, n};
    *use = SAMPR_ULONG_ARRAY{count, u};
    return mapped == count ? 0 : mapped ? kSomeMapped : kNoneMapped;
}

NTSTATUS VorSamrGetAliasMembership(SAMPR_HANDLE domain, const SAMPR_PSID_ARRAY *sids,
                                   SAMPR_ULONG_ARRAY *membership) {
    HandleInfo hi;
    NTSTATUS s = begin(domain, HANDLE_DOMAIN, DOMAIN_GET_ALIAS_MEMBERSHIP, hi);
    if (s)
        return s;
    if (!sids || !membership || (sids->Count && !sids->Sids))
        return kInvalidParameter;
    *membership = SAMPR_ULONG_ARRAY{0, nullptr};
    if (sids->Count > kMaxLookup)
        return kTooManyNames;
    for (uint32_t i = 0; i < sids->Count; i++)
        if (!valid_sid(sids->Sids[i].SidPointer))
            return kInvalidParameter;
    StoreLock lk(false);
    if ((s = lk.status()) != 0)
        return s;
    std::vector<uint32_t> all;
    for (uint32_t i = 0; i < sids->Count; i++)
        for (uint32_t a : alias_rids_of(hi.domain, sids->Sids[i].SidPointer))
            all.push_back(a);
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    uint32_t *r = new_ulongs((uint32_t)all.size());
    if (!r)
        return kNoMemory;
    std::copy(all.begin(), all.end(), r);
    *membership = SAMPR_ULONG_ARRAY{(uint32_t)all.size(), r};
    return 0;
}

NTSTATUS VorSamrGetDomainPasswordInformation(const MBSCHAR_STRING *server,
                                             USER_DOMAIN_PASSWORD_INFORMATION *info) {
    (void)server; // always this server's account domain
    if (!info)
        return kInvalidParameter;
    NTSTATUS s = ensure_initialized();
    if (s)
        return s;
    StoreLock lk(false);
    if ((s = lk.status()) != 0)
        return s;
    Obj dom;
    if ((s = load(FILE_ACCOUNT, 0, SampDomainObjectType, dom)) != 0)
        return s;
    info->MinPasswordLength = dom.u16(SAMP_DOMAIN_MIN_PASSWORD_LENGTH);
    info->PasswordProperties = dom.u32(SAMP_DOMAIN_PASSWORD_PROPERTIES);
    return 0;
}

void SamIFree_VOR_SAMPR_DOMAIN_INFO_BUFFER(VOR_SAMPR_DOMAIN_INFO_BUFFER *b, uint32_t c) {
    if (!b)
        return;
    switch (c) {
    case 2:
    case 11: {
        VOR_SAMPR_DOMAIN_GENERAL_INFORMATION &g = c == 2 ? b->General : b->General2.I1;
        lmfree(g.OemInformation.Buffer);
        lmfree(g.DomainName.Buffer);
        lmfree(g.ReplicaSource.Buffer);
        break;
    }
    case 4:
        lmfree(b->Oem.Buffer);
        break;
    case 5:
        lmfree(b->Name.Buffer);
        break;
    case 6:
        lmfree(b->Replication.Buffer);
        break;
    }
    lmfree(b);
}

} // extern "C"
