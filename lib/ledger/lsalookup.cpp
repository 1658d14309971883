// Translation of names and SIDs over this server's two domains, the well-known SIDs and the
// trusted domains' own names: names through the other-to-ID tables (no scan), SIDs through the
// RID tables. Names inside trusted domains stay unmapped: this layer keeps no trust channel.
#include <string.h>
#include <strings.h>

#include "lsap.h"
#include "secstore/security.h"

namespace ledger {

namespace {

constexpr uint32_t kNoRid = 0xFFFFFFFFu;

struct WellKnown {
    const char *name;
    PSID *sid;
};
const WellKnown kWellKnown[] = {
    {"NULL SID", &SeNullSid},
    {"Everyone", &SeWorldSid},
    {"LOCAL", &SeLocalSid},
    {"CREATOR OWNER", &SeCreatorOwnerSid},
    {"CREATOR GROUP", &SeCreatorGroupSid},
    {"DIALUP", &SeDialupSid},
    {"NETWORK", &SeNetworkSid},
    {"BATCH", &SeBatchSid},
    {"INTERACTIVE", &SeInteractiveSid},
    {"SERVICE", &SeServiceSid},
    {"ANONYMOUS LOGON", &SeAnonymousSid},
    {"Authenticated Users", &SeAuthUsersSid},
    {"SYSTEM", &SeLocalSystemSid},
};
const char kNtAuthority[] = "NT AUTHORITY";
const char kBuiltin[] = "BUILTIN";

bool same_ci(const std::string &a, const char *b, size_t n) {
    return a.size() == n && strncasecmp(a.data(), b, n) == 0;
}
bool same_ci(const std::string &a, const std::string &b) {
    return same_ci(a, b.data(), b.size());
}

Bytes prefix_of(const Bytes &sid) {
    Bytes p = sid;
    if (p[1] == 0)
        return p;
    p[1]--;
    p.resize(p.size() - 4);
    return p;
}

uint32_t last_rid(const Bytes &sid) {
    return sid[1] ? SampGet32(sid.data(), (uint32_t)sid.size() - 4) : 0;
}

// The referenced-domain list being built: each domain once.
struct Refs {
    std::vector<std::pair<std::string, Bytes>> list;
    int32_t add(const std::string &name, const Bytes &sid) {
        for (size_t i = 0; i < list.size(); i++)
            if (list[i].second == sid)
                return (int32_t)i;
        list.emplace_back(name, sid);
        return (int32_t)list.size() - 1;
    }
    NTSTATUS give(LSAPR_REFERENCED_DOMAIN_LIST **out) {
        auto *r = static_cast<LSAPR_REFERENCED_DOMAIN_LIST *>(
            lmcalloc(1, sizeof(LSAPR_REFERENCED_DOMAIN_LIST)));
        if (!r)
            return kNoMemory;
        if (!list.empty()) {
            r->Domains = static_cast<LSAPR_TRUST_INFORMATION *>(
                lmcalloc(list.size(), sizeof(LSAPR_TRUST_INFORMATION)));
            if (!r->Domains) {
                lmfree(r);
                return kNoMemory;
            }
        }
        for (const auto &d : list) {
            LSAPR_TRUST_INFORMATION &t = r->Domains[r->Entries++];
            t.Sid = lmmalloc(d.second.size());
            if (!t.Sid || !dup_string(t.Name, d.first)) {
                free_refs(r);
                return kNoMemory;
            }
            memcpy(t.Sid, d.second.data(), d.second.size());
        }
        r->MaxEntries = r->Entries;
        *out = r;
        return 0;
    }
    static void free_refs(LSAPR_REFERENCED_DOMAIN_LIST *r) {
        for (uint32_t i = 0; r->Domains && i < r->Entries; i++) {
            lmfree(r->Domains[i].Name.Buffer);
            lmfree(r->Domains[i].Sid);
        }
        lmfree(r->Domains);
        lmfree(r);
    }
};

struct Domains {
    std::string account = text_of(SeAccountDomainName);
    Bytes account_sid = sid_bytes(SeAccountDomainSid), builtin_sid = sid_bytes(SeBuiltinDomainSid);
    Bytes nt = sid_bytes(SeNtAuthoritySid);
    std::vector<TrustRef> trusts = trust_list();
    std::string name_of_domain(uint32_t d) const { return d == FILE_ACCOUNT ? account : kBuiltin; }
    const Bytes &sid_of_domain(uint32_t d) const {
        return d == FILE_ACCOUNT ? account_sid : builtin_sid;
    }
};

uint16_t use_of_type(uint32_t type) {
    switch (type) {
    case SampUserObjectType:
        return SidTypeUser;
    case SampGroupObjectType:
        return SidTypeGroup;
    case SampAliasObjectType:
        return SidTypeAlias;
    }
    return SidTypeUnknown;
}

// An account of a domain by name.
bool account_by_name(uint32_t d, const std::string &n, uint32_t *rid, uint16_t *use) {
    if (n.empty() || n.size() > SAMP_MAX_NAME)
        return false;
    MBSCHAR_STRING m{(uint16_t)n.size(), (uint16_t)n.size(), const_cast<char *>(n.data())};
    uint32_t i;
    if (SampLookupRidOrIidByNameOrSid(&m, nullptr, d, 0, rid, nullptr) != 0 ||
        SampLookupIndexByRid(*rid, d, &i) != 0)
        return false;
    *use =
        use_of_type(SampGet32(SampEntry(&SampDefinedDomains[d].RidToKey, i), SAMP_RID_ENTRY_TYPE));
    return true;
}

const WellKnown *well_known_by_name(const std::string &n) {
    for (const WellKnown &w : kWellKnown)
        if (*w.sid && same_ci(n, w.name, strlen(w.name)))
            return &w;
    return nullptr;
}

void map_name(const Domains &ds, Refs &refs, const std::string &full, LSA_TRANSLATED_SID &out) {
    out = {SidTypeUnknown, 0, -1};
    size_t slash = full.find('\\');
    std::string dom = slash == std::string::npos ? std::string() : full.substr(0, slash);
    std::string n = slash == std::string::npos ? full : full.substr(slash + 1);
    bool qualified = slash != std::string::npos;
    uint32_t rid;
    uint16_t use;
    if (qualified && n.empty())
        return;
    // A well-known name, alone or under NT AUTHORITY.
    if (!qualified || same_ci(dom, kNtAuthority, sizeof kNtAuthority - 1)) {
        if (const WellKnown *w = well_known_by_name(n)) {
            Bytes sid = sid_bytes(*w->sid);
            Bytes pre = prefix_of(sid);
            out = {SidTypeWellKnownGroup, last_rid(sid),
                   refs.add(pre == ds.nt ? kNtAuthority : "", pre)};
            return;
        }
    }
    if (!qualified) {
        // A domain name alone.
        if (same_ci(n, ds.account)) {
            out = {SidTypeDomain, kNoRid, refs.add(ds.account, ds.account_sid)};
            return;
        }
        if (same_ci(n, kBuiltin, sizeof kBuiltin - 1)) {
            out = {SidTypeDomain, kNoRid, refs.add(kBuiltin, ds.builtin_sid)};
            return;
        }
        for (const TrustRef &t : ds.trusts)
            if (same_ci(n, t.name)) {
                out = {SidTypeDomain, kNoRid, refs.add(t.name, t.sid)};
                return;
            }
        for (uint32_t d : {(uint32_t)FILE_ACCOUNT, (uint32_t)FILE_BUILTIN})
            if (account_by_name(d, n, &rid, &use)) {
                out = {use, rid, refs.add(ds.name_of_domain(d), ds.sid_of_domain(d))};
                return;
            }
        return;
    }
    for (uint32_t d : {(uint32_t)FILE_ACCOUNT, (uint32_t)FILE_BUILTIN})
        if (same_ci(dom, ds.name_of_domain(d)) && account_by_name(d, n, &rid, &use)) {
            out = {use, rid, refs.add(ds.name_of_domain(d), ds.sid_of_domain(d))};
            return;
        }
}

void map_sid(const Domains &ds, Refs &refs, const Bytes &sid, LSAPR_TRANSLATED_NAME &out,
             std::string &name) {
    out.Use = SidTypeUnknown;
    out.DomainIndex = -1;
    name.clear();
    for (const WellKnown &w : kWellKnown)
        if (*w.sid && sid == sid_bytes(*w.sid)) {
            Bytes pre = prefix_of(sid);
            out.Use = SidTypeWellKnownGroup;
            out.DomainIndex = refs.add(pre == ds.nt ? kNtAuthority : "", pre);
            name = w.name;
            return;
        }
    // A domain itself.
    if (sid == ds.account_sid || sid == ds.builtin_sid) {
        bool acct = sid == ds.account_sid;
        out.Use = SidTypeDomain;
        name = acct ? ds.account : kBuiltin;
        out.DomainIndex = refs.add(name, sid);
        return;
    }
    for (const TrustRef &t : ds.trusts)
        if (sid == t.sid) {
            out.Use = SidTypeDomain;
            name = t.name;
            out.DomainIndex = refs.add(t.name, t.sid);
            return;
        }
    if (sid[1] == 0)
        return;
    Bytes pre = prefix_of(sid);
    uint32_t rid = last_rid(sid);
    for (uint32_t d : {(uint32_t)FILE_ACCOUNT, (uint32_t)FILE_BUILTIN}) {
        if (pre != ds.sid_of_domain(d))
            continue;
        out.DomainIndex = refs.add(ds.name_of_domain(d), pre);
        uint32_t i;
        if (SampLookupIndexByRid(rid, d, &i) != 0 || rid == 0) {
            out.Use = SidTypeDeletedAccount;
            return;
        }
        const uint8_t *e = SampEntry(&SampDefinedDomains[d].RidToKey, i);
        out.Use = use_of_type(SampGet32(e, SAMP_RID_ENTRY_TYPE));
        name = entry_name(d, e);
        return;
    }
}

NTSTATUS outcome(uint32_t mapped, uint32_t count) {
    return mapped == count ? 0 : mapped ? kSomeMapped : kNoneMapped;
}

} // namespace

} // namespace ledger

using namespace ledger;

extern "C" {

NTSTATUS VorSamrLookupNames(LSAPR_HANDLE policy, uint32_t count, const MBSCHAR_STRING *names,
                            LSAPR_REFERENCED_DOMAIN_LIST **domains, LSAPR_TRANSLATED_SIDS *sids,
                            uint32_t level, uint32_t *mapped) {
    (void)level;
    if (!domains || !sids || !mapped)
        return kInvalidParameter;
    *domains = nullptr;
    *mapped = 0;
    HandleInfo hi;
    NTSTATUS s = begin(policy, HANDLE_POLICY, POLICY_LOOKUP_NAMES, hi);
    if (s)
        return s;
    // The count is bounded before anything is allocated for it.
    if (count > LSA_MAXIMUM_LOOKUP_COUNT)
        return kTooManyNames;
    if (count && !names)
        return kInvalidParameter;
    for (uint32_t i = 0; i < count; i++)
        if (names[i].Length > names[i].MaximumLength || (names[i].Length && !names[i].Buffer))
            return kInvalidParameter;
    StoreLock lk(false);
    if ((s = lk.status()) != 0)
        return s;
    auto *out =
        static_cast<LSA_TRANSLATED_SID *>(lmcalloc(count ? count : 1, sizeof(LSA_TRANSLATED_SID)));
    if (!out)
        return kNoMemory;
    Domains ds;
    Refs refs;
    uint32_t n = 0;
    for (uint32_t i = 0; i < count; i++) {
        // NUL-terminated only inside the stated length.
        std::string text(names[i].Buffer ? names[i].Buffer : "",
                         names[i].Buffer ? strnlen(names[i].Buffer, names[i].Length) : 0);
        map_name(ds, refs, text, out[i]);
        if (out[i].Use != SidTypeUnknown)
            n++;
    }
    if ((s = refs.give(domains)) != 0) {
        lmfree(out);
        return s;
    }
    // What the caller passed in stays the caller's.
    sids->Sids = out;
    sids->Entries = count;
    *mapped = n;
    return outcome(n, count);
}

NTSTATUS VorSamrLookupSids(LSAPR_HANDLE policy, const LSAPR_SID_ENUM_BUFFER *sids,
                           LSAPR_REFERENCED_DOMAIN_LIST **domains, LSAPR_TRANSLATED_NAMES *names,
                           uint32_t level, uint32_t *mapped) {
    (void)level;
    if (!sids || !domains || !names || !mapped)
        return kInvalidParameter;
    *domains = nullptr;
    *mapped = 0;
    HandleInfo hi;
    NTSTATUS s = begin(policy, HANDLE_POLICY, POLICY_LOOKUP_NAMES, hi);
    if (s)
        return s;
    uint32_t count = sids->Entries;
    if (count > LSA_MAXIMUM_LOOKUP_COUNT)
        return kTooManyNames;
    if (count && !sids->SidInfo)
        return kInvalidParameter;
    for (uint32_t i = 0; i < count; i++)
        if (!valid_sid(sids->SidInfo[i].Sid))
            return kInvalidParameter;
    StoreLock lk(false);
    if ((s = lk.status()) != 0)
        return s;
    auto *out = static_cast<LSAPR_TRANSLATED_NAME *>(
        lmcalloc(count ? count : 1, sizeof(LSAPR_TRANSLATED_NAME)));
    if (!out)
        return kNoMemory;
    Domains ds;
    Refs refs;
    uint32_t n = 0;
    std::string name;
    for (uint32_t i = 0; i < count; i++) {
        map_sid(ds, refs, sid_bytes(sids->SidInfo[i].Sid), out[i], name);
        if (!name.empty() && !dup_string(out[i].Name, name))
            s = kNoMemory;
        if (out[i].Use != SidTypeUnknown && out[i].Use != SidTypeDeletedAccount)
            n++;
    }
    if (s || (s = refs.give(domains)) != 0) {
        for (uint32_t i = 0; i < count; i++)
            lmfree(out[i].Name.Buffer);
        lmfree(out);
        return s;
    }
    names->Names = out;
    names->Entries = count;
    *mapped = n;
    return outcome(n, count);
}

} // extern "C"
