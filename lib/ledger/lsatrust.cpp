// Trusted domains: records by SID with names unique ignoring case, their controller lists kept
// sorted by name, the POSIX offsets handed out from the policy, the password pair kept as the
// secret "G$$" + name, the enumeration in name order and the deletes.
#include <string.h>

#include <algorithm>

#include "lsap.h"
#include "secstore/security.h"

namespace ledger {

namespace {

constexpr uint32_t kMaxControllers = 1024;

std::string secret_name_of(const std::string &trust) {
    return "G$$" + trust;
}

typedef TrustRef Trust;

// Every trust, in name order ignoring case.
std::vector<Trust> all_trusts() {
    std::vector<Trust> out;
    const SAMP_HASH_TABLE &t = SampDefinedDomains[FILE_ACCOUNT].IidToKey;
    for (uint32_t i = 0; i < t.EntryCount; i++) {
        const uint8_t *e = SampEntry(&t, i);
        if (SampGet32(e, SAMP_IID_ENTRY_TYPE) != SampTrustObjectType)
            continue;
        Obj o;
        if (load_iid(FILE_ACCOUNT, SampGet32(e, SAMP_IID_ENTRY_IID), SampTrustObjectType, o) != 0)
            continue;
        out.push_back({o.id, o.text(SAMP_TRUST_ATTR_NAME), o.vals[SAMP_TRUST_ATTR_SID]});
    }
    std::sort(out.begin(), out.end(), [](const Trust &a, const Trust &b) {
        std::string x = upper(a.name.data(), (uint32_t)a.name.size()),
                    y = upper(b.name.data(), (uint32_t)b.name.size());
        return x != y ? x < y : a.iid < b.iid;
    });
    return out;
}

bool name_taken(const std::string &name, uint32_t except) {
    std::string u = upper(name.data(), (uint32_t)name.size());
    for (const Trust &t : all_trusts())
        if (t.iid != except && upper(t.name.data(), (uint32_t)t.name.size()) == u)
            return true;
    return false;
}

NTSTATUS find_trust(PSID sid, uint32_t *iid) {
    if (!valid_sid(sid))
        return kInvalidParameter;
    if (SampLookupRidOrIidByNameOrSid(nullptr, sid, FILE_ACCOUNT, SampTrustObjectType, iid,
                                      nullptr) != 0)
        return kObjectNameNotFound;
    return 0;
}

// The controller list value: {Length, MaximumLength, offset} per name, then the names.
Bytes encode_controllers(std::vector<std::string> names) {
    std::sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) {
        return upper(a.data(), (uint32_t)a.size()) < upper(b.data(), (uint32_t)b.size());
    });
    Bytes v(8 * names.size());
    for (size_t i = 0; i < names.size(); i++) {
        SampPut16(v.data(), (uint32_t)(8 * i), (uint16_t)names[i].size());
        SampPut16(v.data(), (uint32_t)(8 * i + 2), (uint16_t)names[i].size());
        SampPut32(v.data(), (uint32_t)(8 * i + 4), (uint32_t)v.size());
        v.insert(v.end(), names[i].begin(), names[i].end());
    }
    return v;
}

std::vector<std::string> decode_controllers(const Bytes &v, uint32_t count) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < count && 8 * (size_t)(i + 1) <= v.size(); i++) {
        uint32_t len = SampGet16(v.data(), 8 * i), off = SampGet32(v.data(), 8 * i + 4);
        if ((uint64_t)off + len > v.size())
            break;
        out.emplace_back(v.begin() + off, v.begin() + off + len);
    }
    return out;
}

uint32_t query_access(uint32_t cls) {
    switch (cls) {
    case TrustedControllersInformation:
        return TRUSTED_QUERY_CONTROLLERS;
    case TrustedPosixOffsetInformation:
        return TRUSTED_QUERY_POSIX;
    }
    return TRUSTED_QUERY_DOMAIN_NAME;
}

uint32_t set_access(uint32_t cls) {
    switch (cls) {
    case TrustedPosixOffsetInformation:
        return TRUSTED_SET_POSIX;
    case TrustedPasswordInformation:
        return TRUSTED_QUERY_DOMAIN_NAME;
    }
    return TRUSTED_SET_CONTROLLERS;
}

NTSTATUS query_trust(const Obj &o, uint32_t cls, VOR_LSAPR_TRUSTED_DOMAIN_INFO *r) {
    switch (cls) {
    case TrustedDomainNameInformation:
        return dup_string(r->TrustedDomainNameInfo.Name, o.text(SAMP_TRUST_ATTR_NAME)) ? 0
                                                                                       : kNoMemory;
    case TrustedControllersInformation: {
        std::vector<std::string> names = decode_controllers(o.vals[SAMP_TRUST_ATTR_SERVER_LIST],
                                                            o.quals[SAMP_TRUST_ATTR_SERVER_LIST]);
        LSAPR_TRUSTED_CONTROLLERS_INFO &c = r->TrustedControllersInfo;
        if (names.empty())
            return 0;
        c.Names = static_cast<MBSCHAR_STRING *>(lmcalloc(names.size(), sizeof(MBSCHAR_STRING)));
        if (!c.Names)
            return kNoMemory;
        for (const std::string &n : names)
            if (!dup_string(c.Names[c.Entries++], n))
                return kNoMemory;
        return 0;
    }
    case TrustedPosixOffsetInformation:
        r->TrustedPosixOffsetInfo.Offset = o.u32(SAMP_TRUST_POSIX_ID);
        return 0;
    case TrustedPasswordInformation: {
        std::string sn = secret_name_of(o.text(SAMP_TRUST_ATTR_NAME));
        MBSCHAR_STRING n{(uint16_t)sn.size(), (uint16_t)sn.size(), sn.data()};
        uint32_t iid;
        Obj sec;
        if (find_secret(n, &iid) != 0)
            return 0;
        NTSTATUS s = load_iid(FILE_ACCOUNT, iid, SampSecretObjectType, sec);
        if (s)
            return s;
        uint32_t g;
        if (!caller_is_system() &&
            (s = access_check(HANDLE_SECRET, sec.vals[0], SECRET_QUERY_VALUE, &g)) != 0)
            return s;
        Bytes cur, old;
        s = secret_values(sec, &cur, &old);
        LSAPR_TRUSTED_PASSWORD_INFO &p = r->TrustedPasswordInfo;
        if (s == 0 && !sec.vals[2].empty())
            s = value_out(cur, &p.Password);
        if (s == 0 && !sec.vals[3].empty())
            s = value_out(old, &p.OldPassword);
        wipe(cur);
        wipe(old);
        return s;
    }
    }
    return kInvalidInfoClass;
}

// Checks a set before anything changes.
NTSTATUS check_trust_set(uint32_t cls, const VOR_LSAPR_TRUSTED_DOMAIN_INFO *b) {
    if (!b)
        return kInvalidParameter;
    switch (cls) {
    case TrustedDomainNameInformation:
        return check_name(&b->TrustedDomainNameInfo.Name);
    case TrustedControllersInformation: {
        const LSAPR_TRUSTED_CONTROLLERS_INFO &c = b->TrustedControllersInfo;
        if (c.Entries > kMaxControllers || (c.Entries && !c.Names))
            return kInvalidParameter;
        for (uint32_t i = 0; i < c.Entries; i++)
            if (check_name(&c.Names[i]))
                return kInvalidParameter;
        return 0;
    }
    case TrustedPosixOffsetInformation:
    case TrustedPasswordInformation:
        return 0;
    }
    return kInvalidInfoClass;
}

NTSTATUS set_trust(const HandleInfo &hi, Obj &o, uint32_t cls,
                   const VOR_LSAPR_TRUSTED_DOMAIN_INFO *b) {
    NTSTATUS s;
    (void)hi;
    switch (cls) {
    case TrustedDomainNameInformation: {
        std::string n = text_of(b->TrustedDomainNameInfo.Name);
        if (name_taken(n, o.id))
            return kObjectNameCollision;
        // The password secret follows the name.
        std::string from = secret_name_of(o.text(SAMP_TRUST_ATTR_NAME));
        MBSCHAR_STRING fn{(uint16_t)from.size(), (uint16_t)from.size(), from.data()};
        uint32_t iid;
        if (find_secret(fn, &iid) == 0) {
            Obj sec;
            Bytes cur, old;
            if ((s = load_iid(FILE_ACCOUNT, iid, SampSecretObjectType, sec)) != 0 ||
                (s = secret_values(sec, &cur, &old)) != 0)
                return s;
            bool hc = !sec.vals[2].empty(), ho = !sec.vals[3].empty();
            if ((s = delete_secret(from)) == 0)
                s = store_secret(secret_name_of(n), hc ? &cur : nullptr, ho ? &old : nullptr, true);
            wipe(cur);
            wipe(old);
            if (s)
                return s;
        }
        o.set_text(SAMP_TRUST_ATTR_NAME, n.data(), (uint32_t)n.size());
        break;
    }
    case TrustedControllersInformation: {
        const LSAPR_TRUSTED_CONTROLLERS_INFO &c = b->TrustedControllersInfo;
        std::vector<std::string> names;
        for (uint32_t i = 0; i < c.Entries; i++)
            names.push_back(text_of(c.Names[i]));
        o.vals[SAMP_TRUST_ATTR_SERVER_LIST] = encode_controllers(names);
        o.quals[SAMP_TRUST_ATTR_SERVER_LIST] = c.Entries;
        break;
    }
    case TrustedPosixOffsetInformation:
        o.put32(SAMP_TRUST_POSIX_ID, b->TrustedPosixOffsetInfo.Offset);
        break;
    case TrustedPasswordInformation: {
        const LSAPR_TRUSTED_PASSWORD_INFO &p = b->TrustedPasswordInfo;
        Bytes cur, old;
        bool hc, ho;
        if ((s = value_in(p.Password, cur, &hc)) != 0 || (s = value_in(p.OldPassword, old, &ho)))
            return s;
        s = store_secret(secret_name_of(o.text(SAMP_TRUST_ATTR_NAME)), hc ? &cur : nullptr,
                         ho ? &old : nullptr, true);
        wipe(cur);
        wipe(old);
        return s;
    }
    }
    if ((s = o.save()) != 0)
        return s;
    Delta d;
    d.type = DELTA_TRUST;
    d.rid = o.id;
    d.sid = o.vals[SAMP_TRUST_ATTR_SID];
    return lsa_commit(d);
}

} // namespace

std::vector<TrustRef> trust_list() {
    return all_trusts();
}

NTSTATUS trust_delete(uint32_t iid) {
    Obj o;
    NTSTATUS s = load_iid(FILE_ACCOUNT, iid, SampTrustObjectType, o);
    if (s)
        return s;
    Delta d;
    d.type = DELTA_DELETE_TRUST;
    d.rid = iid;
    d.sid = o.vals[SAMP_TRUST_ATTR_SID];
    std::string secret = secret_name_of(o.text(SAMP_TRUST_ATTR_NAME));
    handle_close_object(HANDLE_TRUST, FILE_ACCOUNT, iid);
    if ((s = lsa_remove(o, nullptr, (PSID)d.sid.data())) != 0 || (s = lsa_commit(d)) != 0)
        return s;
    s = delete_secret(secret);
    return s == kObjectNameNotFound ? 0 : s;
}

} // namespace ledger

using namespace ledger;

namespace {

// Opens a trust by SID under a policy handle for an operation of the policy handle.
NTSTATUS trust_by_sid(const HandleInfo &policy, PSID sid, uint32_t need, Obj &o) {
    uint32_t iid;
    NTSTATUS s = find_trust(sid, &iid);
    if (s || (s = load_iid(FILE_ACCOUNT, iid, SampTrustObjectType, o)) != 0)
        return s;
    uint32_t g;
    if (!policy.trusted && (s = access_check(HANDLE_TRUST, o.vals[0], need, &g)) != 0)
        return s;
    return 0;
}

NTSTATUS query_result(const Obj &o, uint32_t cls, VOR_LSAPR_TRUSTED_DOMAIN_INFO **buffer) {
    auto *r = static_cast<VOR_LSAPR_TRUSTED_DOMAIN_INFO *>(
        lmcalloc(1, sizeof(VOR_LSAPR_TRUSTED_DOMAIN_INFO)));
    if (!r)
        return kNoMemory;
    NTSTATUS s = query_trust(o, cls, r);
    if (s) {
        LsaIFree_VOR_LSAPR_TRUSTED_DOMAIN_INFO(cls, r);
        return s;
    }
    *buffer = r;
    return 0;
}

} // namespace

extern "C" {

NTSTATUS VorSamrCreateTrustedDomain(LSAPR_HANDLE policy, const LSAPR_TRUST_INFORMATION *info,
                                    uint32_t access, LSAPR_HANDLE *trusted) {
    if (!trusted)
        return kInvalidParameter;
    *trusted = nullptr;
    HandleInfo hi;
    NTSTATUS s = begin(policy, HANDLE_POLICY, POLICY_TRUST_ADMIN, hi);
    if (s)
        return s;
    if (!info || check_name(&info->Name) || !valid_sid(info->Sid))
        return kInvalidParameter;
    StoreLock lk(true);
    if ((s = lk.status()) != 0)
        return s;
    uint32_t iid;
    std::string name = text_of(info->Name);
    if (find_trust(info->Sid, &iid) == 0 || name_taken(name, 0))
        return kObjectNameCollision;
    Obj p;
    Bytes sd;
    if ((s = load_policy(p)) != 0 || (s = lsa_new_sd(HANDLE_TRUST, sd)) != 0 ||
        (s = take_iid(&iid)) != 0)
        return s;
    uint32_t posix = p.u32(SAMP_POLICY_NEXT_POSIX_OFFSET);
    Obj o;
    o.init(SampTrustObjectType, FILE_ACCOUNT);
    o.id = iid;
    o.put32(SAMP_TRUST_POSIX_ID, posix);
    o.put32(SAMP_TRUST_IID, iid);
    o.vals[0] = sd;
    o.quals[0] = SAMP_SD_QUALIFIER;
    o.set_text(SAMP_TRUST_ATTR_NAME, name.data(), (uint32_t)name.size());
    o.vals[SAMP_TRUST_ATTR_SID] = sid_bytes(info->Sid);
    if ((s = o.store_new()) != 0 ||
        (s = SampAddEntryByIid(FILE_ACCOUNT, iid, o.key, SampTrustObjectType)) != 0 ||
        (s = SampAddRidOrIidByNameOrSid(FILE_ACCOUNT, nullptr, info->Sid, SampTrustObjectType,
                                        iid)) != 0 ||
        (s = adjust_count(SampTrustObjectType, 1)) != 0)
        return s;
    Delta d;
    d.type = DELTA_TRUST;
    d.rid = iid;
    d.sid = o.vals[SAMP_TRUST_ATTR_SID];
    if ((s = lsa_commit(d, [&](Obj &pol) {
             pol.put32(SAMP_POLICY_NEXT_POSIX_OFFSET, posix + 0x80000u);
         })) != 0)
        return s;
    uint32_t g =
        hi.trusted ? kAllAccess
                   : (access & SAM_MAXIMUM_ALLOWED ? mapping_of(HANDLE_TRUST)->GenericAll : access);
    if (g != kAllAccess)
        RtlMapGenericMask(&g, mapping_of(HANDLE_TRUST));
    return handle_open_object(HANDLE_TRUST, FILE_ACCOUNT, iid, g, trusted);
}

NTSTATUS VorSamrOpenTrustedDomain(LSAPR_HANDLE policy, PSID sid, uint32_t access,
                                  LSAPR_HANDLE *trusted) {
    if (!trusted)
        return kInvalidParameter;
    *trusted = nullptr;
    HandleInfo hi;
    NTSTATUS s = begin(policy, HANDLE_POLICY, 0, hi);
    if (s)
        return s;
    StoreLock lk(false);
    if ((s = lk.status()) != 0)
        return s;
    uint32_t iid;
    Obj o;
    if ((s = find_trust(sid, &iid)) != 0 ||
        (s = load_iid(FILE_ACCOUNT, iid, SampTrustObjectType, o)) != 0)
        return s;
    return lsa_open_child(hi, HANDLE_TRUST, iid, o.vals[0], access, trusted);
}

NTSTATUS VorSamrEnumerateTrustedDomains(LSAPR_HANDLE policy, uint32_t *context,
                                        LSAPR_TRUSTED_ENUM_BUFFER *buffer, uint32_t preferred) {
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
    std::vector<Trust> all = all_trusts();
    if (*context >= all.size())
        return kNoMoreEntries;
    uint32_t first = *context, n = 0;
    uint64_t size = 0;
    while (first + n < all.size() && (n == 0 || size < preferred)) {
        const Trust &t = all[first + n];
        size += sizeof(LSAPR_TRUST_INFORMATION) + t.name.size() + t.sid.size();
        n++;
    }
    auto *info =
        static_cast<LSAPR_TRUST_INFORMATION *>(lmcalloc(n, sizeof(LSAPR_TRUST_INFORMATION)));
    if (!info)
        return kNoMemory;
    buffer->Information = info;
    for (uint32_t i = 0; i < n; i++) {
        const Trust &t = all[first + i];
        info[i].Sid = lmmalloc(t.sid.size());
        buffer->EntriesRead = i + 1;
        if (!info[i].Sid || !dup_string(info[i].Name, t.name)) {
            LsaIFree_LSAPR_TRUSTED_ENUM_BUFFER(buffer);
            return kNoMemory;
        }
        memcpy(info[i].Sid, t.sid.data(), t.sid.size());
    }
    *context = first + n;
    return first + n < all.size() ? kMoreEntries : 0;
}

NTSTATUS VorSamrQueryInfoTrustedDomain(LSAPR_HANDLE trusted, uint32_t info_class,
                                       VOR_LSAPR_TRUSTED_DOMAIN_INFO **buffer) {
    if (!buffer)
        return kInvalidParameter;
    *buffer = nullptr;
    if (info_class < 1 || info_class > 4)
        return kInvalidInfoClass;
    HandleInfo hi;
    NTSTATUS s = begin(trusted, HANDLE_TRUST, query_access(info_class), hi);
    if (s)
        return s;
    StoreLock lk(false);
    if ((s = lk.status()) != 0)
        return s;
    Obj o;
    if ((s = load_handle_object(hi, o)) != 0)
        return s;
    return query_result(o, info_class, buffer);
}

NTSTATUS VorSamrSetInformationTrustedDomain(LSAPR_HANDLE trusted, uint32_t info_class,
                                            const VOR_LSAPR_TRUSTED_DOMAIN_INFO *buffer) {
    if (info_class < 1 || info_class > 4)
        return kInvalidInfoClass;
    HandleInfo hi;
    NTSTATUS s = begin(trusted, HANDLE_TRUST, set_access(info_class), hi);
    if (s)
        return s;
    if ((s = check_trust_set(info_class, buffer)) != 0)
        return s;
    StoreLock lk(true);
    if ((s = lk.status()) != 0)
        return s;
    Obj o;
    if ((s = load_handle_object(hi, o)) != 0)
        return s;
    return set_trust(hi, o, info_class, buffer);
}

NTSTATUS VorSamrQueryTrustedDomainInfo(LSAPR_HANDLE policy, PSID sid, uint32_t info_class,
                                       VOR_LSAPR_TRUSTED_DOMAIN_INFO **buffer) {
    if (!buffer)
        return kInvalidParameter;
    *buffer = nullptr;
    if (info_class < 1 || info_class > 4)
        return kInvalidInfoClass;
    HandleInfo hi;
    NTSTATUS s = begin(policy, HANDLE_POLICY, POLICY_VIEW_LOCAL_INFORMATION, hi);
    if (s)
        return s;
    StoreLock lk(false);
    if ((s = lk.status()) != 0)
        return s;
    Obj o;
    if ((s = trust_by_sid(hi, sid, query_access(info_class), o)) != 0)
        return s;
    return query_result(o, info_class, buffer);
}

NTSTATUS VorSamrSetTrustedDomainInfo(LSAPR_HANDLE policy, PSID sid, uint32_t info_class,
                                     const VOR_LSAPR_TRUSTED_DOMAIN_INFO *buffer) {
    if (info_class < 1 || info_class > 4)
        return kInvalidInfoClass;
    HandleInfo hi;
    NTSTATUS s = begin(policy, HANDLE_POLICY, POLICY_TRUST_ADMIN, hi);
    if (s)
        return s;
    if ((s = check_trust_set(info_class, buffer)) != 0)
        return s;
    StoreLock lk(true);
    if ((s = lk.status()) != 0)
        return s;
    Obj o;
    if ((s = trust_by_sid(hi, sid, set_access(info_class), o)) != 0)
        return s;
    return set_trust(hi, o, info_class, buffer);
}

NTSTATUS VorSamrDeleteTrustedDomain(LSAPR_HANDLE policy, PSID sid) {
    HandleInfo hi;
    NTSTATUS s = begin(policy, HANDLE_POLICY, POLICY_TRUST_ADMIN, hi);
    if (s)
        return s;
    StoreLock lk(true);
    if ((s = lk.status()) != 0)
        return s;
    Obj o;
    if ((s = trust_by_sid(hi, sid, SAM_DELETE, o)) != 0)
        return s;
    return trust_delete(o.id);
}

void LsaIFree_VOR_LSAPR_TRUSTED_DOMAIN_INFO(uint32_t info_class, VOR_LSAPR_TRUSTED_DOMAIN_INFO *b) {
    if (!b)
        return;
    switch (info_class) {
    case TrustedDomainNameInformation:
        lmfree(b->TrustedDomainNameInfo.Name.Buffer);
        break;
    case TrustedControllersInformation:
        for (uint32_t i = 0;
             b->TrustedControllersInfo.Names && i < b->TrustedControllersInfo.Entries; i++)
            lmfree(b->TrustedControllersInfo.Names[i].Buffer);
        lmfree(b->TrustedControllersInfo.Names);
        break;
    case TrustedPasswordInformation:
        LsaIFree_LSAPR_CR_CIPHER_VALUE(b->TrustedPasswordInfo.Password);
        LsaIFree_LSAPR_CR_CIPHER_VALUE(b->TrustedPasswordInfo.OldPassword);
        break;
    }
    lmfree(b);
}

void LsaIFree_LSAPR_TRUSTED_ENUM_BUFFER(LSAPR_TRUSTED_ENUM_BUFFER *b) {
    if (!b)
        return;
    for (uint32_t i = 0; b->Information && i < b->EntriesRead; i++) {
        lmfree(b->Information[i].Name.Buffer);
        lmfree(b->Information[i].Sid);
    }
    lmfree(b->Information);
    b->Information = nullptr;
    b->EntriesRead = 0;
}

} // extern "C"
