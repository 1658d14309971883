// Privilege accounts and rights: accounts by SID with their privilege sets (kept ascending by
// LUID), quotas and system access; the rights view over them (privilege names and the four
// logon rights); and the privilege table itself (values, names, display names).
#include <string.h>
#include <strings.h>

#include <algorithm>

#include "lsap.h"
#include "secstore/security.h"

namespace ledger {

namespace {

struct LogonRight {
    const char *name;
    uint32_t bit;
};
const LogonRight kLogonRights[] = {
    {"SeInteractiveLogonRight", POLICY_MODE_INTERACTIVE},
    {"SeNetworkLogonRight", POLICY_MODE_NETWORK},
    {"SeBatchLogonRight", POLICY_MODE_BATCH},
    {"SeServiceLogonRight", POLICY_MODE_SERVICE},
};

struct Priv {
    uint32_t low;
    int32_t high;
    uint32_t attributes;
};

bool luid_less(const Priv &a, const Priv &b) {
    return a.high != b.high ? a.high < b.high : a.low < b.low;
}

int row_of(uint32_t low, int32_t high) {
    LUID l{low, high};
    int r = LuidPrivilegeToIndex(l);
    return r >= 0 && r < SE_PRIVILEGE_COUNT && SePrivileges[r].Name[0] ? r : -1;
}

int row_by_name(const char *name, uint32_t length, bool exact) {
    for (int r = 0; r < SE_PRIVILEGE_COUNT; r++) {
        const char *n = SePrivileges[r].Name;
        if (n[0] && strlen(n) == length &&
            (exact ? memcmp(n, name, length) : strncasecmp(n, name, length)) == 0)
            return r;
    }
    return -1;
}

std::vector<Priv> privs_of(const Obj &a) {
    std::vector<Priv> out;
    const Bytes &v = a.vals[SAMP_ACCOUNT_ATTR_PRIVILEGE];
    if (v.size() < 8)
        return out;
    uint32_t n = SampGet32(v.data(), 0);
    for (uint32_t i = 0; i < n && 8 + 12 * (size_t)(i + 1) <= v.size(); i++)
        out.push_back({SampGet32(v.data(), 8 + 12 * i), (int32_t)SampGet32(v.data(), 12 + 12 * i),
                       SampGet32(v.data(), 16 + 12 * i)});
    return out;
}

void put_privs(Obj &a, std::vector<Priv> p) {
    std::sort(p.begin(), p.end(), luid_less);
    if (p.empty()) {
        a.vals[SAMP_ACCOUNT_ATTR_PRIVILEGE].clear();
        a.quals[SAMP_ACCOUNT_ATTR_PRIVILEGE] = 0;
        return;
    }
    Bytes v(8 + 12 * p.size(), 0);
    SampPut32(v.data(), 0, (uint32_t)p.size());
    for (size_t i = 0; i < p.size(); i++) {
        SampPut32(v.data(), (uint32_t)(8 + 12 * i), p[i].low);
        SampPut32(v.data(), (uint32_t)(12 + 12 * i), (uint32_t)p[i].high);
        SampPut32(v.data(), (uint32_t)(16 + 12 * i), p[i].attributes);
    }
    a.vals[SAMP_ACCOUNT_ATTR_PRIVILEGE] = v;
    a.quals[SAMP_ACCOUNT_ATTR_PRIVILEGE] = (uint32_t)p.size();
}

// A privilege set a caller gave: count within the table, every LUID in the table.
NTSTATUS check_set(const LSAPR_PRIVILEGE_SET *p) {
    if (!p || p->PrivilegeCount > SE_PRIVILEGE_COUNT)
        return kInvalidParameter;
    for (uint32_t i = 0; i < p->PrivilegeCount; i++)
        if (row_of(p->Privilege[i].Luid.LowPart, p->Privilege[i].Luid.HighPart) < 0)
            return kNoSuchPrivilege;
    return 0;
}

Delta account_delta(const Obj &a, uint32_t type) {
    Delta d;
    d.type = type;
    d.rid = a.id;
    d.sid = a.vals[SAMP_ACCOUNT_ATTR_SID];
    return d;
}

NTSTATUS save_account(Obj &a) {
    NTSTATUS s = a.save();
    return s ? s : lsa_commit(account_delta(a, DELTA_ACCOUNT));
}

NTSTATUS find_account(PSID sid, uint32_t *iid) {
    if (!valid_sid(sid))
        return kInvalidParameter;
    if (SampLookupRidOrIidByNameOrSid(nullptr, sid, FILE_ACCOUNT, SampAccountObjectType, iid,
                                      nullptr) != 0)
        return kObjectNameNotFound;
    return 0;
}

NTSTATUS new_account(PSID sid, Obj &a) {
    Obj p;
    Bytes sd;
    uint32_t iid;
    NTSTATUS s;
    if ((s = load_policy(p)) != 0 || (s = lsa_new_sd(HANDLE_ACCOUNT, sd)) != 0 ||
        (s = take_iid(&iid)) != 0)
        return s;
    a.init(SampAccountObjectType, FILE_ACCOUNT);
    a.id = iid;
    // The policy's default quotas.
    for (uint32_t f = 0; f < 6; f++)
        a.put32(SAMP_ACCOUNT_PAGED_POOL + 4 * f, p.u32(SAMP_POLICY_PAGED_POOL + 4 * f));
    a.put32(SAMP_ACCOUNT_IID, iid);
    a.vals[0] = sd;
    a.quals[0] = SAMP_SD_QUALIFIER;
    a.vals[SAMP_ACCOUNT_ATTR_SID] = sid_bytes(sid);
    if ((s = a.store_new()) != 0 ||
        (s = SampAddEntryByIid(FILE_ACCOUNT, iid, a.key, SampAccountObjectType)) != 0 ||
        (s = SampAddRidOrIidByNameOrSid(FILE_ACCOUNT, nullptr, sid, SampAccountObjectType, iid)) !=
            0 ||
        (s = store_flush_tables()) != 0 || (s = adjust_count(SampAccountObjectType, 1)) != 0)
        return s;
    return lsa_commit(account_delta(a, DELTA_ACCOUNT));
}

// Every account, in IID order.
std::vector<uint32_t> account_iids() {
    std::vector<uint32_t> out;
    const SAMP_HASH_TABLE &t = SampDefinedDomains[FILE_ACCOUNT].IidToKey;
    for (uint32_t i = 0; i < t.EntryCount; i++) {
        const uint8_t *e = SampEntry(&t, i);
        if (SampGet32(e, SAMP_IID_ENTRY_TYPE) == SampAccountObjectType)
            out.push_back(SampGet32(e, SAMP_IID_ENTRY_IID));
    }
    std::sort(out.begin(), out.end());
    return out;
}

NTSTATUS fill_sids(const std::vector<Bytes> &sids, LSAPR_ACCOUNT_ENUM_BUFFER *b) {
    b->Information = static_cast<LSAPR_ACCOUNT_INFORMATION *>(
        lmcalloc(sids.size() ? sids.size() : 1, sizeof(LSAPR_ACCOUNT_INFORMATION)));
    if (!b->Information)
        return kNoMemory;
    for (const Bytes &s : sids) {
        PSID p = lmmalloc(s.size());
        if (!p) {
            LsaIFree_LSAPR_ACCOUNT_ENUM_BUFFER(b);
            return kNoMemory;
        }
        memcpy(p, s.data(), s.size());
        b->Information[b->EntriesRead++].Sid = p;
    }
    return 0;
}

// A right a caller named: a privilege row (>= 0), or a logon right bit (row -1); 0xC0000060.
NTSTATUS parse_right(const MBSCHAR_STRING &r, int *row, uint32_t *bit) {
    if (!r.Buffer || r.Length == 0 || r.Length > r.MaximumLength || memchr(r.Buffer, 0, r.Length))
        return kInvalidParameter;
    *row = row_by_name(r.Buffer, r.Length, true);
    *bit = 0;
    if (*row >= 0)
        return 0;
    for (const LogonRight &l : kLogonRights)
        if (strlen(l.name) == r.Length && memcmp(l.name, r.Buffer, r.Length) == 0) {
            *bit = l.bit;
            return 0;
        }
    return kNoSuchPrivilege;
}

bool holds(const Obj &a, int row, uint32_t bit) {
    if (row < 0)
        return (a.u32(SAMP_ACCOUNT_SYSTEM_ACCESS) & bit) != 0;
    for (const Priv &p : privs_of(a))
        if (p.low == SePrivileges[row].Luid.LowPart && p.high == SePrivileges[row].Luid.HighPart)
            return true;
    return false;
}

NTSTATUS check_rights(const LSAPR_USER_RIGHT_SET *rights) {
    if (!rights || rights->Entries > SE_PRIVILEGE_COUNT + 4 ||
        (rights->Entries && !rights->UserRights))
        return kInvalidParameter;
    for (uint32_t i = 0; i < rights->Entries; i++) {
        int row;
        uint32_t bit;
        NTSTATUS s = parse_right(rights->UserRights[i], &row, &bit);
        if (s)
            return s;
    }
    return 0;
}

} // namespace

NTSTATUS account_delete(uint32_t iid) {
    Obj a;
    NTSTATUS s = load_iid(FILE_ACCOUNT, iid, SampAccountObjectType, a);
    if (s)
        return s;
    Delta d = account_delta(a, DELTA_DELETE_ACCOUNT);
    handle_close_object(HANDLE_ACCOUNT, FILE_ACCOUNT, iid);
    if ((s = lsa_remove(a, nullptr, (PSID)d.sid.data())) != 0)
        return s;
    return lsa_commit(d);
}

} // namespace ledger

using namespace ledger;

namespace {

NTSTATUS open_account(LSAPR_HANDLE policy, PSID sid, uint32_t access, LSAPR_HANDLE *out,
                      bool create) {
    if (!out)
        return kInvalidParameter;
    *out = nullptr;
    HandleInfo hi;
    NTSTATUS s = begin(policy, HANDLE_POLICY, create ? POLICY_CREATE_ACCOUNT : 0, hi);
    if (s)
        return s;
    if (!valid_sid(sid))
        return kInvalidParameter;
    StoreLock lk(create);
    if ((s = lk.status()) != 0)
        return s;
    uint32_t iid;
    Obj a;
    s = find_account(sid, &iid);
    if (create) {
        if (s == 0)
            return kObjectNameCollision;
        if ((s = new_account(sid, a)) != 0)
            return s;
        uint32_t g =
            hi.trusted
                ? kAllAccess
                : (access & SAM_MAXIMUM_ALLOWED ? mapping_of(HANDLE_ACCOUNT)->GenericAll : access);
        if (g != kAllAccess)
            RtlMapGenericMask(&g, mapping_of(HANDLE_ACCOUNT));
        return handle_open_object(HANDLE_ACCOUNT, FILE_ACCOUNT, a.id, g, out);
    }
    if (s || (s = load_iid(FILE_ACCOUNT, iid, SampAccountObjectType, a)) != 0)
        return s;
    return lsa_open_child(hi, HANDLE_ACCOUNT, iid, a.vals[0], access, out);
}

// An account handle's record under a lock of the mode.
template <typename F> NTSTATUS with_account(LSAPR_HANDLE h, uint32_t need, bool write, F fn) {
    HandleInfo hi;
    NTSTATUS s = begin(h, HANDLE_ACCOUNT, need, hi);
    if (s)
        return s;
    StoreLock lk(write);
    if ((s = lk.status()) != 0)
        return s;
    Obj a;
    if ((s = load_handle_object(hi, a)) != 0)
        return s;
    return fn(a);
}

} // namespace

extern "C" {

NTSTATUS VorSamrCreateAccount(LSAPR_HANDLE policy, PSID sid, uint32_t access,
                              LSAPR_HANDLE *account) {
    return open_account(policy, sid, access, account, true);
}

NTSTATUS VorSamrOpenAccount(LSAPR_HANDLE policy, PSID sid, uint32_t access, LSAPR_HANDLE *account) {
    return open_account(policy, sid, access, account, false);
}

NTSTATUS VorSamrEnumerateAccounts(LSAPR_HANDLE policy, uint32_t *context,
                                  LSAPR_ACCOUNT_ENUM_BUFFER *buffer, uint32_t preferred) {
    if (!context || !buffer)
        return kInvalidParameter;
    buffer->EntriesRead = 0;
    buffer->Information = nullptr;
    HandleInfo hi;
    NTSTATUS s = begin(policy, HANDLE_POLICY, POLICY_VIEW_LOCAL_INFORMATION, hi);
    if (s)
        return s;
    StoreLock lk(false);
    if ((s = lk.status()) != 0)
        return s;
    std::vector<uint32_t> iids = account_iids();
    if (*context >= iids.size())
        return kNoMoreEntries;
    std::vector<Bytes> sids;
    uint64_t size = 0;
    uint32_t at = *context;
    while (at < iids.size() && (sids.empty() || size < preferred)) {
        Obj a;
        if ((s = load_iid(FILE_ACCOUNT, iids[at], SampAccountObjectType, a)) != 0)
            return s;
        sids.push_back(a.vals[SAMP_ACCOUNT_ATTR_SID]);
        size += sizeof(LSAPR_ACCOUNT_INFORMATION) + sids.back().size();
        at++;
    }
    if ((s = fill_sids(sids, buffer)) != 0)
        return s;
    *context = at;
    return at < iids.size() ? kMoreEntries : 0;
}

NTSTATUS VorSamrEnumeratePrivilegesAccount(LSAPR_HANDLE account, LSAPR_PRIVILEGE_SET **out) {
    if (!out)
        return kInvalidParameter;
    *out = nullptr;
    return with_account(account, ACCOUNT_VIEW, false, [&](Obj &a) -> NTSTATUS {
        std::vector<Priv> p = privs_of(a);
        auto *r = static_cast<LSAPR_PRIVILEGE_SET *>(
            lmcalloc(1, LSAPR_PRIVILEGE_SET_SIZE(p.empty() ? 1 : p.size())));
        if (!r)
            return kNoMemory;
        r->PrivilegeCount = (uint32_t)p.size();
        for (size_t i = 0; i < p.size(); i++) {
            r->Privilege[i].Luid.LowPart = p[i].low;
            r->Privilege[i].Luid.HighPart = p[i].high;
            r->Privilege[i].Attributes = p[i].attributes;
        }
        *out = r;
        return 0;
    });
}

NTSTATUS VorSamrAddPrivilegesToAccount(LSAPR_HANDLE account, const LSAPR_PRIVILEGE_SET *set) {
    return with_account(account, ACCOUNT_ADJUST_PRIVILEGES, true, [&](Obj &a) -> NTSTATUS {
        NTSTATUS s = check_set(set);
        if (s)
            return s;
        std::vector<Priv> p = privs_of(a);
        for (uint32_t i = 0; i < set->PrivilegeCount; i++) {
            Priv n{set->Privilege[i].Luid.LowPart, set->Privilege[i].Luid.HighPart,
                   set->Privilege[i].Attributes};
            auto it = std::find_if(p.begin(), p.end(), [&](const Priv &x) {
                return x.low == n.low && x.high == n.high;
            });
            if (it == p.end())
                p.push_back(n);
            else
                it->attributes |= n.attributes;
        }
        put_privs(a, p);
        return save_account(a);
    });
}

NTSTATUS VorSamrRemovePrivilegesFromAccount(LSAPR_HANDLE account, uint8_t all,
                                            const LSAPR_PRIVILEGE_SET *set) {
    return with_account(account, ACCOUNT_ADJUST_PRIVILEGES, true, [&](Obj &a) -> NTSTATUS {
        if (all) {
            if (set)
                return kInvalidParameter;
            put_privs(a, {});
            return save_account(a);
        }
        NTSTATUS s = check_set(set);
        if (s)
            return s;
        std::vector<Priv> p = privs_of(a);
        for (uint32_t i = 0; i < set->PrivilegeCount; i++)
            p.erase(std::remove_if(p.begin(), p.end(),
                                   [&](const Priv &x) {
                                       return x.low == set->Privilege[i].Luid.LowPart &&
                                              x.high == set->Privilege[i].Luid.HighPart;
                                   }),
                    p.end());
        put_privs(a, p);
        return save_account(a);
    });
}

NTSTATUS VorSamrGetQuotasForAccount(LSAPR_HANDLE account, QUOTA_LIMITS *q) {
    if (!q)
        return kInvalidParameter;
    return with_account(account, ACCOUNT_VIEW, false, [&](Obj &a) -> NTSTATUS {
        *q = {};
        q->PagedPoolLimit = a.u32(SAMP_ACCOUNT_PAGED_POOL);
        q->NonPagedPoolLimit = a.u32(SAMP_ACCOUNT_NONPAGED_POOL);
        q->MinimumWorkingSetSize = a.u32(SAMP_ACCOUNT_MIN_WORKING_SET);
        q->MaximumWorkingSetSize = a.u32(SAMP_ACCOUNT_MAX_WORKING_SET);
        q->PagefileLimit = a.u32(SAMP_ACCOUNT_PAGEFILE);
        q->TimeLimit.LowPart = a.u32(SAMP_ACCOUNT_TIME_LIMIT);
        return 0;
    });
}

NTSTATUS VorSamrSetQuotasForAccount(LSAPR_HANDLE account, const QUOTA_LIMITS *q) {
    if (!q)
        return kInvalidParameter;
    return with_account(account, ACCOUNT_ADJUST_QUOTAS, true, [&](Obj &a) -> NTSTATUS {
        a.put32(SAMP_ACCOUNT_PAGED_POOL, q->PagedPoolLimit);
        a.put32(SAMP_ACCOUNT_NONPAGED_POOL, q->NonPagedPoolLimit);
        a.put32(SAMP_ACCOUNT_MIN_WORKING_SET, q->MinimumWorkingSetSize);
        a.put32(SAMP_ACCOUNT_MAX_WORKING_SET, q->MaximumWorkingSetSize);
        a.put32(SAMP_ACCOUNT_PAGEFILE, q->PagefileLimit);
        a.put32(SAMP_ACCOUNT_TIME_LIMIT, q->TimeLimit.LowPart);
        return save_account(a);
    });
}

NTSTATUS VorSamrGetSystemAccessAccount(LSAPR_HANDLE account, uint32_t *access) {
    if (!access)
        return kInvalidParameter;
    return with_account(account, ACCOUNT_VIEW, false, [&](Obj &a) -> NTSTATUS {
        *access = a.u32(SAMP_ACCOUNT_SYSTEM_ACCESS);
        return 0;
    });
}

NTSTATUS VorSamrSetSystemAccessAccount(LSAPR_HANDLE account, uint32_t access) {
    if (access & ~POLICY_MODE_ALL)
        return kInvalidParameter;
    return with_account(account, ACCOUNT_ADJUST_SYSTEM_ACCESS, true, [&](Obj &a) -> NTSTATUS {
        a.put32(SAMP_ACCOUNT_SYSTEM_ACCESS, access);
        return save_account(a);
    });
}

NTSTATUS VorSamrEnumerateAccountsWithUserRight(LSAPR_HANDLE policy, const MBSCHAR_STRING *right,
                                               LSAPR_ACCOUNT_ENUM_BUFFER *buffer) {
    if (!buffer)
        return kInvalidParameter;
    buffer->EntriesRead = 0;
    buffer->Information = nullptr;
    HandleInfo hi;
    NTSTATUS s = begin(policy, HANDLE_POLICY, POLICY_VIEW_LOCAL_INFORMATION, hi);
    if (s)
        return s;
    int row = -1;
    uint32_t bit = 0;
    if (right && (s = parse_right(*right, &row, &bit)) != 0)
        return s;
    StoreLock lk(false);
    if ((s = lk.status()) != 0)
        return s;
    std::vector<Bytes> sids;
    for (uint32_t iid : account_iids()) {
        Obj a;
        if ((s = load_iid(FILE_ACCOUNT, iid, SampAccountObjectType, a)) != 0)
            return s;
        if (!right || holds(a, row, bit))
            sids.push_back(a.vals[SAMP_ACCOUNT_ATTR_SID]);
    }
    if (sids.empty())
        return kNoMoreEntries;
    return fill_sids(sids, buffer);
}

NTSTATUS VorSamrEnumerateAccountRights(LSAPR_HANDLE policy, PSID sid,
                                       LSAPR_USER_RIGHT_SET *rights) {
    if (!rights)
        return kInvalidParameter;
    rights->Entries = 0;
    rights->UserRights = nullptr;
    HandleInfo hi;
    NTSTATUS s = begin(policy, HANDLE_POLICY, POLICY_VIEW_LOCAL_INFORMATION, hi);
    if (s)
        return s;
    StoreLock lk(false);
    if ((s = lk.status()) != 0)
        return s;
    uint32_t iid;
    Obj a;
    if ((s = find_account(sid, &iid)) != 0 ||
        (s = load_iid(FILE_ACCOUNT, iid, SampAccountObjectType, a)) != 0)
        return s;
    std::vector<std::string> names;
    for (const Priv &p : privs_of(a)) {
        int r = row_of(p.low, p.high);
        if (r >= 0)
            names.push_back(SePrivileges[r].Name);
    }
    for (const LogonRight &l : kLogonRights)
        if (a.u32(SAMP_ACCOUNT_SYSTEM_ACCESS) & l.bit)
            names.push_back(l.name);
    if (names.empty())
        return 0;
    rights->UserRights =
        static_cast<MBSCHAR_STRING *>(lmcalloc(names.size(), sizeof(MBSCHAR_STRING)));
    if (!rights->UserRights)
        return kNoMemory;
    for (const std::string &n : names) {
        if (!dup_string(rights->UserRights[rights->Entries], n)) {
            for (uint32_t i = 0; i < rights->Entries; i++)
                lmfree(rights->UserRights[i].Buffer);
            lmfree(rights->UserRights);
            rights->UserRights = nullptr;
            rights->Entries = 0;
            return kNoMemory;
        }
        rights->Entries++;
    }
    return 0;
}

NTSTATUS VorSamrAddAccountRights(LSAPR_HANDLE policy, PSID sid,
                                 const LSAPR_USER_RIGHT_SET *rights) {
    HandleInfo hi;
    NTSTATUS s = begin(policy, HANDLE_POLICY, 0, hi);
    if (s)
        return s;
    if (!valid_sid(sid))
        return kInvalidParameter;
    if ((s = check_rights(rights)) != 0)
        return s;
    StoreLock lk(true);
    if ((s = lk.status()) != 0)
        return s;
    uint32_t iid;
    Obj a;
    if (find_account(sid, &iid) == 0) {
        if ((s = load_iid(FILE_ACCOUNT, iid, SampAccountObjectType, a)) != 0)
            return s;
        uint32_t g;
        if (!hi.trusted &&
            (s = access_check(HANDLE_ACCOUNT, a.vals[0],
                              ACCOUNT_ADJUST_PRIVILEGES | ACCOUNT_ADJUST_SYSTEM_ACCESS, &g)) != 0)
            return s;
    } else {
        // A missing account is made, which takes the right to create one.
        if ((hi.granted & POLICY_CREATE_ACCOUNT) == 0)
            return kAccessDenied;
        if ((s = new_account(sid, a)) != 0)
            return s;
    }
    std::vector<Priv> p = privs_of(a);
    uint32_t access = a.u32(SAMP_ACCOUNT_SYSTEM_ACCESS);
    for (uint32_t i = 0; i < rights->Entries; i++) {
        int row;
        uint32_t bit;
        parse_right(rights->UserRights[i], &row, &bit);
        if (row < 0) {
            access |= bit;
            continue;
        }
        const LUID &l = SePrivileges[row].Luid;
        if (std::none_of(p.begin(), p.end(),
                         [&](const Priv &x) { return x.low == l.LowPart && x.high == l.HighPart; }))
            p.push_back({l.LowPart, l.HighPart, 0});
    }
    put_privs(a, p);
    a.put32(SAMP_ACCOUNT_SYSTEM_ACCESS, access);
    return save_account(a);
}

NTSTATUS VorSamrRemoveAccountRights(LSAPR_HANDLE policy, PSID sid, uint8_t all,
                                    const LSAPR_USER_RIGHT_SET *rights) {
    HandleInfo hi;
    NTSTATUS s = begin(policy, HANDLE_POLICY, 0, hi);
    if (s)
        return s;
    if (!valid_sid(sid))
        return kInvalidParameter;
    if (!all && (s = check_rights(rights)) != 0)
        return s;
    StoreLock lk(true);
    if ((s = lk.status()) != 0)
        return s;
    uint32_t iid;
    Obj a;
    if ((s = find_account(sid, &iid)) != 0 ||
        (s = load_iid(FILE_ACCOUNT, iid, SampAccountObjectType, a)) != 0)
        return s;
    uint32_t g;
    if (!hi.trusted &&
        (s = access_check(
             HANDLE_ACCOUNT, a.vals[0],
             all ? SAM_DELETE : ACCOUNT_ADJUST_PRIVILEGES | ACCOUNT_ADJUST_SYSTEM_ACCESS, &g)) != 0)
        return s;
    if (all)
        return account_delete(iid);
    std::vector<Priv> p = privs_of(a);
    uint32_t access = a.u32(SAMP_ACCOUNT_SYSTEM_ACCESS);
    for (uint32_t i = 0; i < rights->Entries; i++) {
        int row;
        uint32_t bit;
        parse_right(rights->UserRights[i], &row, &bit);
        if (row < 0) {
            access &= ~bit;
            continue;
        }
        const LUID &l = SePrivileges[row].Luid;
        p.erase(std::remove_if(
                    p.begin(), p.end(),
                    [&](const Priv &x) { return x.low == l.LowPart && x.high == l.HighPart; }),
                p.end());
    }
    // An account left with no right goes.
    if (p.empty() && access == 0)
        return account_delete(iid);
    put_privs(a, p);
    a.put32(SAMP_ACCOUNT_SYSTEM_ACCESS, access);
    return save_account(a);
}

// ---- The privilege table ------------------------------------------------------------------------

NTSTATUS VorSamrEnumeratePrivileges(LSAPR_HANDLE policy, uint32_t *context,
                                    LSAPR_PRIVILEGE_ENUM_BUFFER *buffer) {
    if (!context || !buffer)
        return kInvalidParameter;
    buffer->Entries = 0;
    buffer->Privileges = nullptr;
    HandleInfo hi;
    NTSTATUS s = begin(policy, HANDLE_POLICY, POLICY_VIEW_LOCAL_INFORMATION, hi);
    if (s)
        return s;
    std::vector<int> rows;
    for (int r = 0; r < SE_PRIVILEGE_COUNT; r++)
        if (SePrivileges[r].Name[0])
            rows.push_back(r);
    if (*context >= rows.size())
        return kNoMoreEntries;
    size_t n = rows.size() - *context;
    buffer->Privileges =
        static_cast<LSAPR_POLICY_PRIVILEGE_DEF *>(lmcalloc(n, sizeof(LSAPR_POLICY_PRIVILEGE_DEF)));
    if (!buffer->Privileges)
        return kNoMemory;
    for (size_t i = 0; i < n; i++) {
        const SE_PRIVILEGE_ENTRY &e = SePrivileges[rows[*context + i]];
        if (!dup_string(buffer->Privileges[i].Name, e.Name)) {
            for (size_t k = 0; k < i; k++)
                lmfree(buffer->Privileges[k].Name.Buffer);
            lmfree(buffer->Privileges);
            buffer->Privileges = nullptr;
            return kNoMemory;
        }
        buffer->Privileges[i].LocalValue = e.Luid;
    }
    buffer->Entries = (uint32_t)n;
    *context = (uint32_t)rows.size();
    return 0;
}

NTSTATUS VorSamrLookupPrivilegeValue(LSAPR_HANDLE policy, const MBSCHAR_STRING *name, LUID *value) {
    HandleInfo hi;
    NTSTATUS s = begin(policy, HANDLE_POLICY, POLICY_LOOKUP_NAMES, hi);
    if (s)
        return s;
    if (!value || check_lsa_name(name, SAMP_MAX_NAME))
        return kInvalidParameter;
    int r = row_by_name(name->Buffer, name->Length, false);
    if (r < 0)
        return kNoSuchPrivilege;
    *value = SePrivileges[r].Luid;
    return 0;
}

NTSTATUS VorSamrLookupPrivilegeName(LSAPR_HANDLE policy, const LUID *value, MBSCHAR_STRING **name) {
    if (!name)
        return kInvalidParameter;
    *name = nullptr;
    HandleInfo hi;
    NTSTATUS s = begin(policy, HANDLE_POLICY, POLICY_LOOKUP_NAMES, hi);
    if (s)
        return s;
    if (!value)
        return kInvalidParameter;
    int r = row_of(value->LowPart, value->HighPart);
    if (r < 0)
        return kNoSuchPrivilege;
    auto *n = static_cast<MBSCHAR_STRING *>(lmcalloc(1, sizeof(MBSCHAR_STRING)));
    if (!n || !dup_string(*n, SePrivileges[r].Name)) {
        lmfree(n);
        return kNoMemory;
    }
    *name = n;
    return 0;
}

NTSTATUS VorSamrLookupPrivilegeDisplayName(LSAPR_HANDLE policy, const MBSCHAR_STRING *name,
                                           int16_t client_language, int16_t system_language,
                                           MBSCHAR_STRING **display, uint16_t *language) {
    (void)client_language;
    (void)system_language;
    if (!display)
        return kInvalidParameter;
    *display = nullptr;
    HandleInfo hi;
    NTSTATUS s = begin(policy, HANDLE_POLICY, POLICY_LOOKUP_NAMES, hi);
    if (s)
        return s;
    if (check_lsa_name(name, SAMP_MAX_NAME))
        return kInvalidParameter;
    int r = row_by_name(name->Buffer, name->Length, false);
    if (r < 0)
        return kNoSuchPrivilege;
    auto *n = static_cast<MBSCHAR_STRING *>(lmcalloc(1, sizeof(MBSCHAR_STRING)));
    if (!n || !dup_string(*n, SePrivileges[r].DisplayName)) {
        lmfree(n);
        return kNoMemory;
    }
    *display = n;
    if (language)
        *language = 0x409;
    return 0;
}

void LsaIFree_LSAPR_ACCOUNT_ENUM_BUFFER(LSAPR_ACCOUNT_ENUM_BUFFER *b) {
    if (!b)
        return;
    for (uint32_t i = 0; b->Information && i < b->EntriesRead; i++)
        lmfree(b->Information[i].Sid);
    lmfree(b->Information);
    b->Information = nullptr;
    b->EntriesRead = 0;
}

} // extern "C"
