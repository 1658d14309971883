// Replication of the three account databases to backup controllers over a server channel: the
// deltas after a serial number read from the change-log ring (no scan of the database), and the
// full synchronisation walked by a context. Every delta carries the object's current state;
// password forms and secret values travel only enciphered under the channel's session key.
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/crypto.h"
#include "lsap.h"
#include "nlp.h"
#include "secstore/security.h"

namespace ledger {

namespace {

constexpr uint32_t kRing = 2048;
constexpr uint32_t kMaxBatch = 1u << 20;
constexpr const char *kBuiltinName = "Builtin";

// Sync phases of each database, in order; the context is phase << 24 | index in the phase.
enum Phase {
    P_DOMAIN,
    P_GROUPS,
    P_USERS,
    P_GROUP_MEMBERS,
    P_ALIASES,
    P_ALIAS_MEMBERS,
    P_POLICY,
    P_ACCOUNTS,
    P_TRUSTS,
    P_SECRETS,
    P_END
};
const Phase kSamPhases[] = {P_DOMAIN,  P_GROUPS,        P_USERS, P_GROUP_MEMBERS,
                            P_ALIASES, P_ALIAS_MEMBERS, P_END};
const Phase kBuiltinPhases[] = {P_DOMAIN, P_ALIASES, P_ALIAS_MEMBERS, P_END};
const Phase kLsaPhases[] = {P_POLICY, P_ACCOUNTS, P_TRUSTS, P_SECRETS, P_END};

const Phase *phases_of(uint32_t db) {
    return db == SAM_DATABASE_DOMAIN    ? kSamPhases
           : db == SAM_DATABASE_BUILTIN ? kBuiltinPhases
                                        : kLsaPhases;
}

uint32_t file_of(uint32_t db) {
    return db == SAM_DATABASE_BUILTIN ? FILE_BUILTIN : FILE_ACCOUNT;
}

void free_str(MBSCHAR_STRING &s) {
    if (s.Buffer)
        lmfree(s.Buffer);
    s.Buffer = nullptr;
}

template <class R> void free_spares(R *r) {
    free_str(r->DummyString1);
    free_str(r->DummyString2);
    free_str(r->DummyString3);
    free_str(r->DummyString4);
    if (r->SecurityDescriptor.SecurityDescriptor)
        lmfree(r->SecurityDescriptor.SecurityDescriptor);
}

void free_delta(NETLOGON_DELTA_ENUM &d) {
    void *rec = d.DeltaUnion.Record;
    switch (d.DeltaType) {
    case AddOrChangeDomain:
        if (auto *r = d.DeltaUnion.DeltaDomain) {
            free_str(r->DomainName);
            free_str(r->OemInformation);
            free_spares(r);
        }
        break;
    case AddOrChangeGroup:
        if (auto *r = d.DeltaUnion.DeltaGroup) {
            free_str(r->Name);
            free_str(r->AdminComment);
            free_spares(r);
        }
        break;
    case AddOrChangeUser:
        if (auto *r = d.DeltaUnion.DeltaUser) {
            for (MBSCHAR_STRING *s : {&r->UserName, &r->FullName, &r->HomeDirectory,
                                      &r->HomeDirectoryDrive, &r->ScriptPath, &r->Description,
                                      &r->WorkStations, &r->UserComment, &r->Parameters})
                free_str(*s);
            if (r->LogonHours.LogonHours)
                lmfree(r->LogonHours.LogonHours);
            if (r->PrivateData.Data)
                lmfree(r->PrivateData.Data);
            explicit_bzero(r->EncryptedNtOwfPassword, 16);
            explicit_bzero(r->EncryptedLmOwfPassword, 16);
            free_spares(r);
        }
        break;
    case ChangeGroupMembership:
        if (auto *r = d.DeltaUnion.DeltaGroupMember) {
            if (r->Members)
                lmfree(r->Members);
            if (r->Attributes)
                lmfree(r->Attributes);
        }
        break;
    case AddOrChangeAlias:
        if (auto *r = d.DeltaUnion.DeltaAlias) {
            free_str(r->Name);
            free_spares(r);
        }
        break;
    case ChangeAliasMembership:
        if (auto *r = d.DeltaUnion.DeltaAliasMember) {
            for (uint32_t i = 0; r->Members.Sids && i < r->Members.Count; i++)
                lmfree(r->Members.Sids[i].SidPointer);
            if (r->Members.Sids)
                lmfree(r->Members.Sids);
        }
        break;
    case AddOrChangeLsaPolicy:
        if (auto *r = d.DeltaUnion.DeltaPolicy) {
            if (r->EventAuditingOptions)
                lmfree(r->EventAuditingOptions);
            free_str(r->PrimaryDomainName);
            if (r->PrimaryDomainSid)
                lmfree(r->PrimaryDomainSid);
            free_spares(r);
        }
        break;
    case AddOrChangeLsaTDomain:
        if (auto *r = d.DeltaUnion.DeltaTDomains) {
            free_str(r->DomainName);
            for (uint32_t i = 0; r->ControllerNames && i < r->NumControllerEntries; i++)
                free_str(r->ControllerNames[i]);
            if (r->ControllerNames)
                lmfree(r->ControllerNames);
            free_spares(r);
        }
        break;
    case AddOrChangeLsaAccount:
        if (auto *r = d.DeltaUnion.DeltaAccounts) {
            if (r->PrivilegeAttributes)
                lmfree(r->PrivilegeAttributes);
            for (uint32_t i = 0; r->PrivilegeNames && i < r->PrivilegeEntries; i++)
                free_str(r->PrivilegeNames[i]);
            if (r->PrivilegeNames)
                lmfree(r->PrivilegeNames);
            free_spares(r);
        }
        break;
    case AddOrChangeLsaSecret:
        if (auto *r = d.DeltaUnion.DeltaSecret) {
            for (NLPR_CR_CIPHER_VALUE *v : {&r->CurrentValue, &r->OldValue})
                if (v->Buffer) {
                    explicit_bzero(v->Buffer, v->MaximumLength);
                    lmfree(v->Buffer);
                }
            free_spares(r);
        }
        break;
    }
    if (rec)
        lmfree(rec);
    switch (d.DeltaType) {
    case AddOrChangeLsaTDomain:
    case DeleteLsaTDomain:
    case AddOrChangeLsaAccount:
    case DeleteLsaAccount:
        if (d.DeltaID.Sid)
            lmfree(d.DeltaID.Sid);
        break;
    case AddOrChangeLsaSecret:
    case DeleteLsaSecret:
        if (d.DeltaID.Name)
            lmfree(d.DeltaID.Name);
        break;
    }
}

// Collects deltas until the preferred length is passed (at least one).
struct Batch {
    const uint8_t *key;
    uint32_t limit;
    std::vector<NETLOGON_DELTA_ENUM> out;
    size_t used = 0;
    bool failed = false;

    Batch(const uint8_t k[16], uint32_t preferred) : key(k) {
        limit = preferred == 0 ? 1 : std::min(preferred, kMaxBatch);
    }
    ~Batch() {
        for (NETLOGON_DELTA_ENUM &d : out)
            free_delta(d);
    }
    bool full() const { return !out.empty() && used >= limit; }
    template <class R> R *record() {
        R *r = static_cast<R *>(lmcalloc(1, sizeof(R)));
        if (!r)
            failed = true;
        return r;
    }
    void str(MBSCHAR_STRING &s, const std::string &t) {
        if (!dup_string(s, t))
            failed = true;
        used += t.size() + 1;
    }
    void push(uint32_t type, NETLOGON_DELTA_ID_UNION id, void *rec, size_t size) {
        NETLOGON_DELTA_ENUM d{};
        d.DeltaType = type;
        d.DeltaID = id;
        d.DeltaUnion.Record = rec;
        used += sizeof d + size;
        out.push_back(d);
    }
    PSID sid(const Bytes &b) {
        if (b.empty())
            return nullptr;
        void *p = lmmalloc(b.size());
        if (!p) {
            failed = true;
            return nullptr;
        }
        memcpy(p, b.data(), b.size());
        used += b.size();
        return p;
    }
    char *name(const std::string &t) {
        char *p = static_cast<char *>(lmmalloc(t.size() + 1));
        if (!p) {
            failed = true;
            return nullptr;
        }
        memcpy(p, t.c_str(), t.size() + 1);
        used += t.size() + 1;
        return p;
    }
    // The object's stored descriptor (owner, group and DACL), copied.
    void sd(uint32_t &info, SAMPR_SR_SECURITY_DESCRIPTOR &out, const Bytes &stored) {
        if (stored.empty())
            return;
        out.SecurityDescriptor = static_cast<uint8_t *>(lmmalloc(stored.size()));
        if (!out.SecurityDescriptor) {
            failed = true;
            return;
        }
        memcpy(out.SecurityDescriptor, stored.data(), stored.size());
        out.Length = (uint32_t)stored.size();
        info = 0x7;
        used += stored.size();
    }
    NETLOGON_DELTA_ENUM_ARRAY *take() {
        auto *a = static_cast<NETLOGON_DELTA_ENUM_ARRAY *>(
            lmcalloc(1, sizeof(NETLOGON_DELTA_ENUM_ARRAY)));
        if (!a)
            return nullptr;
        if (!out.empty()) {
            a->Deltas = static_cast<NETLOGON_DELTA_ENUM *>(
                lmcalloc(out.size(), sizeof(NETLOGON_DELTA_ENUM)));
            if (!a->Deltas) {
                lmfree(a);
                return nullptr;
            }
            memcpy(a->Deltas, out.data(), out.size() * sizeof(NETLOGON_DELTA_ENUM));
        }
        a->CountReturned = (uint32_t)out.size();
        out.clear();
        return a;
    }
};

NETLOGON_DELTA_ID_UNION rid_id(uint32_t rid) {
    NETLOGON_DELTA_ID_UNION id{};
    id.Rid = rid;
    return id;
}

OLD_LARGE_INTEGER secs(uint32_t v) {
    OLD_LARGE_INTEGER t;
    t.LowPart = v;
    t.HighPart = (int32_t)v < 0 ? -1 : 0;
    return t;
}

// ---- Delta builders (under a held store lock) ----------------------------------------------

NTSTATUS domain_delta(Batch &b, uint32_t db) {
    Obj dom;
    NTSTATUS s = load(file_of(db), 0, SampDomainObjectType, dom);
    if (s)
        return s;
    auto *r = b.record<NETLOGON_DELTA_DOMAIN>();
    if (!r)
        return kNoMemory;
    std::string name =
        db == SAM_DATABASE_BUILTIN
            ? kBuiltinName
            : std::string(SeAccountDomainName.Buffer ? SeAccountDomainName.Buffer : "",
                          SeAccountDomainName.Length);
    b.str(r->DomainName, name);
    b.str(r->OemInformation, dom.text(SAMP_DOMAIN_ATTR_OEM_INFORMATION));
    r->ForceLogoff = secs(dom.u32(SAMP_DOMAIN_FORCE_LOGOFF));
    r->MinPasswordLength = dom.u16(SAMP_DOMAIN_MIN_PASSWORD_LENGTH);
    r->PasswordHistoryLength = dom.u16(SAMP_DOMAIN_PASSWORD_HISTORY_LENGTH);
    r->MaxPasswordAge = secs(dom.u32(SAMP_DOMAIN_MAX_PASSWORD_AGE));
    r->MinPasswordAge = secs(dom.u32(SAMP_DOMAIN_MIN_PASSWORD_AGE));
    r->DomainModifiedCount.QuadPart = (int64_t)modified_count(dom);
    r->DomainCreationTime = secs(dom.u32(SAMP_DOMAIN_CREATION_TIME));
    auto *lock = static_cast<VOR_SAMPR_DOMAIN_LOCKOUT_INFORMATION *>(
        lmcalloc(1, sizeof(VOR_SAMPR_DOMAIN_LOCKOUT_INFORMATION)));
    if (!lock) {
        b.failed = true;
    } else {
        lock->LockoutDuration = secs(dom.u32(SAMP_DOMAIN_LOCKOUT_DURATION));
        lock->LockoutObservationWindow = secs(dom.u32(SAMP_DOMAIN_LOCKOUT_WINDOW));
        lock->LockoutThreshold = dom.u16(SAMP_DOMAIN_LOCKOUT_THRESHOLD);
        r->DummyString1.Buffer = reinterpret_cast<char *>(lock);
        r->DummyString1.Length = r->DummyString1.MaximumLength = (uint16_t)sizeof *lock;
    }
    r->DummyLong1 = dom.u32(SAMP_DOMAIN_PASSWORD_PROPERTIES);
    b.sd(r->SecurityInformation, r->SecurityDescriptor, dom.vals[SAMP_DOMAIN_ATTR_SD]);
    b.push(AddOrChangeDomain, rid_id(0), r, sizeof *r);
    return 0;
}

// 0xC0000064-like statuses of a gone object are 1: skipped.
int group_delta(Batch &b, uint32_t rid) {
    Obj g;
    if (load(FILE_ACCOUNT, rid, SampGroupObjectType, g) != 0)
        return 1;
    auto *r = b.record<NETLOGON_DELTA_GROUP>();
    if (!r)
        return -1;
    b.str(r->Name, g.text(SAMP_GROUP_ATTR_NAME));
    r->RelativeId = rid;
    r->Attributes = g.u32(SAMP_GROUP_ATTRIBUTES);
    b.str(r->AdminComment, g.text(SAMP_GROUP_ATTR_COMMENT));
    b.sd(r->SecurityInformation, r->SecurityDescriptor, g.vals[SAMP_GROUP_ATTR_SD]);
    b.push(AddOrChangeGroup, rid_id(rid), r, sizeof *r);
    return 0;
}

int group_member_delta(Batch &b, uint32_t rid) {
    Obj g;
    if (load(FILE_ACCOUNT, rid, SampGroupObjectType, g) != 0)
        return 1;
    std::vector<uint32_t> m = rids_of(g.vals[SAMP_GROUP_ATTR_MEMBERS], 4);
    auto *r = b.record<NETLOGON_DELTA_GROUP_MEMBER>();
    if (!r)
        return -1;
    r->Members = static_cast<uint32_t *>(lmcalloc(m.size() + 1, 4));
    r->Attributes = static_cast<uint32_t *>(lmcalloc(m.size() + 1, 4));
    if (!r->Members || !r->Attributes)
        b.failed = true;
    for (size_t i = 0; !b.failed && i < m.size(); i++) {
        r->Members[i] = m[i];
        r->Attributes[i] = 7;
        Obj u;
        if (load(FILE_ACCOUNT, m[i], SampUserObjectType, u) == 0)
            for (const RidAttr &x : groups_of(u))
                if (x.rid == rid)
                    r->Attributes[i] = x.attributes;
    }
    r->MemberCount = b.failed ? 0 : (uint32_t)m.size();
    b.push(ChangeGroupMembership, rid_id(rid), r, sizeof *r + 8 * m.size());
    return 0;
}

int alias_delta(Batch &b, uint32_t file, uint32_t rid) {
    Obj a;
    if (load(file, rid, SampAliasObjectType, a) != 0)
        return 1;
    auto *r = b.record<NETLOGON_DELTA_ALIAS>();
    if (!r)
        return -1;
    b.str(r->Name, a.text(SAMP_ALIAS_ATTR_NAME));
    r->RelativeId = rid;
    b.str(r->DummyString1, a.text(SAMP_ALIAS_ATTR_COMMENT));
    b.sd(r->SecurityInformation, r->SecurityDescriptor, a.vals[SAMP_ALIAS_ATTR_SD]);
    b.push(AddOrChangeAlias, rid_id(rid), r, sizeof *r);
    return 0;
}

int alias_member_delta(Batch &b, uint32_t file, uint32_t rid) {
    Obj a;
    if (load(file, rid, SampAliasObjectType, a) != 0)
        return 1;
    std::vector<Bytes> m = sids_of(a.vals[SAMP_ALIAS_ATTR_MEMBERS]);
    auto *r = b.record<NETLOGON_DELTA_ALIAS_MEMBER>();
    if (!r)
        return -1;
    r->Members.Sids =
        static_cast<SAMPR_SID_INFORMATION *>(lmcalloc(m.size() + 1, sizeof(SAMPR_SID_INFORMATION)));
    if (!r->Members.Sids)
        b.failed = true;
    for (size_t i = 0; r->Members.Sids && i < m.size(); i++) {
        r->Members.Sids[i].SidPointer = b.sid(m[i]);
        r->Members.Count = (uint32_t)i + 1;
    }
    b.push(ChangeAliasMembership, rid_id(rid), r, sizeof *r);
    return 0;
}

int user_delta(Batch &b, uint32_t rid) {
    Obj u;
    if (load(FILE_ACCOUNT, rid, SampUserObjectType, u) != 0)
        return 1;
    auto *r = b.record<NETLOGON_DELTA_USER>();
    if (!r)
        return -1;
    b.str(r->UserName, u.text(SAMP_USER_ATTR_ACCOUNT_NAME));
    b.str(r->FullName, u.text(SAMP_USER_ATTR_FULL_NAME));
    r->UserId = rid;
    r->PrimaryGroupId = u.u32(SAMP_USER_PRIMARY_GROUP);
    b.str(r->HomeDirectory, u.text(SAMP_USER_ATTR_HOME_DIRECTORY));
    b.str(r->HomeDirectoryDrive, u.text(SAMP_USER_ATTR_HOME_DRIVE));
    b.str(r->ScriptPath, u.text(SAMP_USER_ATTR_SCRIPT_PATH));
    b.str(r->Description, u.text(SAMP_USER_ATTR_ADMIN_COMMENT));
    b.str(r->WorkStations, u.text(SAMP_USER_ATTR_WORKSTATIONS));
    r->LastLogon = secs(u.u32(SAMP_USER_LAST_LOGON));
    r->LastLogoff = secs(u.u32(SAMP_USER_LAST_LOGOFF));
    const Bytes &h = u.vals[SAMP_USER_ATTR_LOGON_HOURS];
    r->LogonHours.UnitsPerWeek = (uint16_t)(u.quals[SAMP_USER_ATTR_LOGON_HOURS] & 0xFFFF);
    if (!h.empty()) {
        r->LogonHours.LogonHours = static_cast<uint8_t *>(lmmalloc(h.size()));
        if (r->LogonHours.LogonHours)
            memcpy(r->LogonHours.LogonHours, h.data(), h.size());
        else
            b.failed = true;
    }
    r->BadPasswordCount = u.u16(SAMP_USER_BAD_PASSWORD_COUNT);
    r->LogonCount = u.u16(SAMP_USER_LOGON_COUNT);
    r->PasswordLastSet = secs(u.u32(SAMP_USER_PASSWORD_LAST_SET));
    r->AccountExpires = secs(u.u32(SAMP_USER_ACCOUNT_EXPIRES));
    r->UserAccountControl = u.u32(SAMP_USER_ACCOUNT_CONTROL);
    // The stored (RID-enciphered) forms, enciphered again under the channel key.
    const Bytes &nt = u.vals[SAMP_USER_ATTR_MBSCHAR_PWD];
    const Bytes &lm = u.vals[SAMP_USER_ATTR_DBCS_PWD];
    if (nt.size() == 16) {
        nl_encrypt16(nt.data(), b.key, r->EncryptedNtOwfPassword);
        r->NtPasswordPresent = 1;
    }
    if (lm.size() == 16) {
        nl_encrypt16(lm.data(), b.key, r->EncryptedLmOwfPassword);
        r->LmPasswordPresent = 1;
    }
    r->PasswordExpired = u.u32(SAMP_USER_PASSWORD_LAST_SET) == 0;
    b.str(r->UserComment, u.text(SAMP_USER_ATTR_USER_COMMENT));
    b.str(r->Parameters, u.text(SAMP_USER_ATTR_PARAMETERS));
    r->CountryCode = u.u16(SAMP_USER_COUNTRY_CODE);
    r->CodePage = u.u16(SAMP_USER_CODE_PAGE);
    b.str(r->DummyString1, u.text(SAMP_USER_ATTR_PROFILE_PATH));
    r->DummyLong1 = u.u32(SAMP_USER_LAST_BAD_PASSWORD);
    b.sd(r->SecurityInformation, r->SecurityDescriptor, u.vals[SAMP_USER_ATTR_SD]);
    b.push(AddOrChangeUser, rid_id(rid), r, sizeof *r + h.size());
    return 0;
}

NTSTATUS policy_delta(Batch &b) {
    Obj p;
    NTSTATUS s = load_policy(p);
    if (s)
        return s;
    auto *r = b.record<NETLOGON_DELTA_POLICY>();
    if (!r)
        return kNoMemory;
    r->MaximumLogSize = p.u32(SAMP_POLICY_MAXIMUM_LOG_SIZE);
    r->AuditRetentionPeriod = secs(p.u32(SAMP_POLICY_AUDIT_RETENTION));
    r->AuditingMode = (uint8_t)p.u32(SAMP_POLICY_AUDITING_MODE);
    uint32_t n = std::min<uint32_t>(p.u32(SAMP_POLICY_MAX_AUDIT_EVENT_COUNT), 7);
    r->EventAuditingOptions = static_cast<uint32_t *>(lmcalloc(n + 1, 4));
    if (!r->EventAuditingOptions)
        b.failed = true;
    for (uint32_t i = 0; r->EventAuditingOptions && i < n; i++)
        r->EventAuditingOptions[i] = p.u32(SAMP_POLICY_EVENT_AUDITING + 4 * i);
    r->MaximumAuditEventCount = n;
    b.str(r->PrimaryDomainName, p.text(SAMP_POLICY_ATTR_PRIMARY_NAME));
    r->PrimaryDomainSid = b.sid(p.vals[SAMP_POLICY_ATTR_PRIMARY_SID]);
    r->QuotaLimits.PagedPoolLimit = p.u32(SAMP_POLICY_PAGED_POOL);
    r->QuotaLimits.NonPagedPoolLimit = p.u32(SAMP_POLICY_NONPAGED_POOL);
    r->QuotaLimits.MinimumWorkingSetSize = p.u32(SAMP_POLICY_MIN_WORKING_SET);
    r->QuotaLimits.MaximumWorkingSetSize = p.u32(SAMP_POLICY_MAX_WORKING_SET);
    r->QuotaLimits.PagefileLimit = p.u32(SAMP_POLICY_PAGEFILE);
    r->QuotaLimits.TimeLimit = secs(p.u32(SAMP_POLICY_TIME_LIMIT));
    r->ModifiedId.QuadPart = (int64_t)((uint64_t)p.u32(SAMP_POLICY_MODIFIED_ID) |
                                       ((uint64_t)p.u32(SAMP_POLICY_MODIFIED_ID + 4) << 32));
    r->DatabaseCreationTime = secs(p.u32(SAMP_POLICY_CREATION_TIME));
    b.sd(r->SecurityInformation, r->SecurityDescriptor, p.vals[SAMP_POLICY_ATTR_SD]);
    b.push(AddOrChangeLsaPolicy, rid_id(0), r, sizeof *r);
    return 0;
}

int account_delta(Batch &b, uint32_t iid) {
    Obj a;
    if (load_iid(FILE_ACCOUNT, iid, SampAccountObjectType, a) != 0)
        return 1;
    auto *r = b.record<NETLOGON_DELTA_ACCOUNTS>();
    if (!r)
        return -1;
    const Bytes &v = a.vals[SAMP_ACCOUNT_ATTR_PRIVILEGE];
    uint32_t n = v.size() >= 8 ? SampGet32(v.data(), 0) : 0;
    while (n && 8 + 12 * (size_t)n > v.size())
        n--;
    r->PrivilegeAttributes = static_cast<uint32_t *>(lmcalloc(n + 1, 4));
    r->PrivilegeNames = static_cast<MBSCHAR_STRING *>(lmcalloc(n + 1, sizeof(MBSCHAR_STRING)));
    if (!r->PrivilegeAttributes || !r->PrivilegeNames)
        b.failed = true;
    for (uint32_t i = 0; !b.failed && i < n; i++) {
        uint32_t low = SampGet32(v.data(), 8 + 12 * i);
        r->PrivilegeAttributes[i] = SampGet32(v.data(), 16 + 12 * i);
        std::string name;
        for (const SE_PRIVILEGE_ENTRY &e : SePrivileges)
            if (e.Luid.LowPart == low && e.Name)
                name = e.Name;
        b.str(r->PrivilegeNames[i], name);
        r->PrivilegeEntries = i + 1;
    }
    r->QuotaLimits.PagedPoolLimit = a.u32(SAMP_ACCOUNT_PAGED_POOL);
    r->QuotaLimits.NonPagedPoolLimit = a.u32(SAMP_ACCOUNT_NONPAGED_POOL);
    r->QuotaLimits.MinimumWorkingSetSize = a.u32(SAMP_ACCOUNT_MIN_WORKING_SET);
    r->QuotaLimits.MaximumWorkingSetSize = a.u32(SAMP_ACCOUNT_MAX_WORKING_SET);
    r->QuotaLimits.PagefileLimit = a.u32(SAMP_ACCOUNT_PAGEFILE);
    r->QuotaLimits.TimeLimit = secs(a.u32(SAMP_ACCOUNT_TIME_LIMIT));
    r->SystemAccessFlags = a.u32(SAMP_ACCOUNT_SYSTEM_ACCESS);
    b.sd(r->SecurityInformation, r->SecurityDescriptor, a.vals[SAMP_ACCOUNT_ATTR_SD]);
    NETLOGON_DELTA_ID_UNION id{};
    id.Sid = b.sid(a.vals[SAMP_ACCOUNT_ATTR_SID]);
    b.push(AddOrChangeLsaAccount, id, r, sizeof *r);
    return 0;
}

int trust_delta(Batch &b, uint32_t iid) {
    Obj t;
    if (load_iid(FILE_ACCOUNT, iid, SampTrustObjectType, t) != 0)
        return 1;
    auto *r = b.record<NETLOGON_DELTA_TRUSTED_DOMAINS>();
    if (!r)
        return -1;
    b.str(r->DomainName, t.text(SAMP_TRUST_ATTR_NAME));
    r->DummyLong1 = t.u32(SAMP_TRUST_POSIX_ID);
    b.sd(r->SecurityInformation, r->SecurityDescriptor, t.vals[0]);
    NETLOGON_DELTA_ID_UNION id{};
    id.Sid = b.sid(t.vals[SAMP_TRUST_ATTR_SID]);
    b.push(AddOrChangeLsaTDomain, id, r, sizeof *r);
    return 0;
}

// A secret value enciphered under the channel key.
void cipher(Batch &b, NLPR_CR_CIPHER_VALUE &out, const Bytes &clear) {
    if (clear.empty())
        return;
    uint32_t cap = (uint32_t)clear.size() + 32;
    uint8_t *buf = static_cast<uint8_t *>(lmcalloc(1, cap));
    if (!buf) {
        b.failed = true;
        return;
    }
    CLEAR_DATA c{(uint32_t)clear.size(), (uint32_t)clear.size(), (void *)clear.data()};
    DATA_KEY k{16, 16, (void *)b.key};
    CYPHER_DATA o{0, cap, buf};
    if (SystemFunction004(&c, &k, &o) != 0) {
        lmfree(buf);
        b.failed = true;
        return;
    }
    out.Buffer = buf;
    out.Length = o.Length;
    out.MaximumLength = cap;
    b.used += cap;
}

int secret_delta(Batch &b, uint32_t iid) {
    Obj o;
    if (load_iid(FILE_ACCOUNT, iid, SampSecretObjectType, o) != 0)
        return 1;
    Bytes cur, old;
    if (secret_values(o, &cur, &old) != 0)
        return 1;
    auto *r = b.record<NETLOGON_DELTA_SECRET>();
    if (!r) {
        wipe(cur);
        wipe(old);
        return -1;
    }
    cipher(b, r->CurrentValue, cur);
    cipher(b, r->OldValue, old);
    wipe(cur);
    wipe(old);
    r->CurrentValueSetTime = secs(o.u32(SAMP_SECRET_CURRENT_SET_TIME));
    r->OldValueSetTime = secs(o.u32(SAMP_SECRET_OLD_SET_TIME));
    b.sd(r->SecurityInformation, r->SecurityDescriptor, o.vals[0]);
    NETLOGON_DELTA_ID_UNION id{};
    id.Name = b.name(o.text(SAMP_SECRET_ATTR_NAME));
    b.push(AddOrChangeLsaSecret, id, r, sizeof *r);
    return 0;
}

// ---- The change log ---------------------------------------------------------------------------

struct Change {
    uint64_t serial;
    uint32_t type, rid;
    std::string name;
    Bytes sid;
};

// The delta record behind a ring entry.
bool read_change(BLOB_HANDLE h, const uint8_t *e, Change &c) {
    void *data = nullptr;
    uint32_t len = 0, type = 0;
    if (jfetch(h, (int32_t)SampGet32(e, 0), &len, &data, &type) != 0)
        return false;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    bool ok = len >= 24 && SampGet32(p, 8) == len;
    if (ok) {
        c.serial = SampGet32(e, 4) | ((uint64_t)SampGet32(e, 8) << 32);
        c.type = SampGet16(p, 12);
        c.rid = SampGet32(p, 16);
        uint16_t so = SampGet16(p, 20), no = SampGet16(p, 22);
        if (so && so + 8u <= len && so + 8u + 4u * p[so + 1] <= len)
            c.sid.assign(p + so, p + so + 8 + 4 * p[so + 1]);
        if (no && no < len)
            c.name.assign((const char *)p + no, strnlen((const char *)p + no, len - no));
    }
    BlobFree(h, data);
    return ok;
}

// The ring entries of a database, oldest first (serial and slot only).
struct Slot {
    uint64_t serial;
    uint32_t index;
};

NTSTATUS read_ring(uint32_t db, std::vector<Slot> &slots, Bytes &ring) {
    BLOB_HANDLE h = ledger::file_handle(FILE_CHGLOG);
    if (!h)
        return kUnsuccessful;
    uint32_t size = 0, first = 0, end = 0;
    void *buf = nullptr;
    uint32_t s = jrefresh_hash(h, 0, &size, &buf, &first, &end);
    if (s || size != kRing * 16 || first >= kRing || end >= kRing) {
        if (buf)
            lmfree(buf);
        return s ? blob_status(s) : kCorrupt;
    }
    ring.assign(static_cast<uint8_t *>(buf), static_cast<uint8_t *>(buf) + size);
    lmfree(buf);
    for (uint32_t i = first; i != end; i = (i + 1) % kRing) {
        const uint8_t *e = ring.data() + 16 * i;
        if (SampGet32(e, 12) == db)
            slots.push_back({SampGet32(e, 4) | ((uint64_t)SampGet32(e, 8) << 32), i});
    }
    return 0;
}

uint64_t current_serial(uint32_t db) {
    Obj o;
    if (db == SAM_DATABASE_LSA) {
        if (load_policy(o) != 0)
            return 0;
        return (uint64_t)o.u32(SAMP_POLICY_MODIFIED_ID) |
               ((uint64_t)o.u32(SAMP_POLICY_MODIFIED_ID + 4) << 32);
    }
    if (load(file_of(db), 0, SampDomainObjectType, o) != 0)
        return 0;
    return modified_count(o);
}

// One change as its delta (0 added, 1 skipped because the object is gone, -1 failed).
int change_delta(Batch &b, uint32_t db, const Change &c) {
    uint32_t file = file_of(db);
    NETLOGON_DELTA_ID_UNION id{};
    switch (c.type) {
    case AddOrChangeDomain:
        return domain_delta(b, db) == 0 ? 0 : -1;
    case AddOrChangeGroup:
    case RenameGroup:
        return group_delta(b, c.rid);
    case AddOrChangeUser:
    case RenameUser:
        return user_delta(b, c.rid);
    case ChangeGroupMembership:
        return group_member_delta(b, c.rid);
    case AddOrChangeAlias:
    case RenameAlias:
        return alias_delta(b, file, c.rid);
    case ChangeAliasMembership:
        return alias_member_delta(b, file, c.rid);
    case DeleteGroup:
    case DeleteUser:
    case DeleteAlias:
        b.push(c.type, rid_id(c.rid), nullptr, c.name.size());
        return 0;
    case AddOrChangeLsaPolicy:
        return policy_delta(b) == 0 ? 0 : -1;
    case AddOrChangeLsaTDomain:
        return trust_delta(b, c.rid);
    case AddOrChangeLsaAccount:
        return account_delta(b, c.rid);
    case AddOrChangeLsaSecret:
        return secret_delta(b, c.rid);
    case DeleteLsaTDomain:
    case DeleteLsaAccount:
        id.Sid = b.sid(c.sid);
        b.push(c.type, id, nullptr, 0);
        return 0;
    case DeleteLsaSecret:
        id.Name = b.name(c.name);
        b.push(c.type, id, nullptr, 0);
        return 0;
    }
    return 1;
}

// ---- Full synchronisation -------------------------------------------------------------------

// The RIDs of one object type of a domain, in RID order, from its RID table.
std::vector<uint32_t> rids_of_type(uint32_t file, uint32_t type) {
    std::vector<uint32_t> out;
    const SAMP_HASH_TABLE &t = SampDefinedDomains[file].RidToKey;
    for (uint32_t i = 0; t.Entries && i < t.EntryCount; i++) {
        const uint8_t *e = SampEntry(&t, i);
        if (SampGet32(e, SAMP_RID_ENTRY_TYPE) == type)
            out.push_back(SampGet32(e, SAMP_RID_ENTRY_RID));
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<uint32_t> iids_of_type(uint32_t type) {
    std::vector<uint32_t> out;
    const SAMP_HASH_TABLE &t = SampDefinedDomains[FILE_ACCOUNT].IidToKey;
    for (uint32_t i = 0; t.Entries && i < t.EntryCount; i++) {
        const uint8_t *e = SampEntry(&t, i);
        if (SampGet32(e, SAMP_IID_ENTRY_TYPE) == type)
            out.push_back(SampGet32(e, SAMP_IID_ENTRY_IID));
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<uint32_t> phase_ids(uint32_t db, Phase p) {
    uint32_t file = file_of(db);
    switch (p) {
    case P_GROUPS:
    case P_GROUP_MEMBERS:
        return rids_of_type(file, SampGroupObjectType);
    case P_USERS:
        return rids_of_type(file, SampUserObjectType);
    case P_ALIASES:
    case P_ALIAS_MEMBERS:
        return rids_of_type(file, SampAliasObjectType);
    case P_ACCOUNTS:
        return iids_of_type(SampAccountObjectType);
    case P_TRUSTS:
        return iids_of_type(SampTrustObjectType);
    case P_SECRETS:
        return iids_of_type(SampSecretObjectType);
    case P_DOMAIN:
    case P_POLICY:
        return {0};
    case P_END:
        break;
    }
    return {};
}

int sync_delta(Batch &b, uint32_t db, Phase p, uint32_t id) {
    uint32_t file = file_of(db);
    switch (p) {
    case P_DOMAIN:
        return domain_delta(b, db) == 0 ? 0 : -1;
    case P_POLICY:
        return policy_delta(b) == 0 ? 0 : -1;
    case P_GROUPS:
        return group_delta(b, id);
    case P_USERS:
        return user_delta(b, id);
    case P_GROUP_MEMBERS:
        return group_member_delta(b, id);
    case P_ALIASES:
        return alias_delta(b, file, id);
    case P_ALIAS_MEMBERS:
        return alias_member_delta(b, file, id);
    case P_ACCOUNTS:
        return account_delta(b, id);
    case P_TRUSTS:
        return trust_delta(b, id);
    case P_SECRETS:
        return secret_delta(b, id);
    case P_END:
        break;
    }
    return 1;
}

NTSTATUS start(const char *computer, const NETLOGON_AUTHENTICATOR *auth,
               NETLOGON_AUTHENTICATOR *return_auth, uint32_t database,
               NETLOGON_DELTA_ENUM_ARRAY **deltas, SERVER_SESSION &ch) {
    if (deltas)
        *deltas = nullptr;
    if (return_auth)
        memset(return_auth, 0, sizeof *return_auth);
    NTSTATUS s = nl_channel(computer, auth, return_auth, ServerSecureChannel, &ch);
    if (s)
        return s;
    if (!deltas || database > SAM_DATABASE_LSA)
        return kInvalidParameter;
    return ensure_initialized();
}

} // namespace

// Wipes a copy of a secure channel's record when the call ends.
struct SessionWipe {
    SERVER_SESSION &c;
    ~SessionWipe() { explicit_bzero(&c, sizeof c); }
};

} // namespace ledger

using namespace ledger;

extern "C" {

NTSTATUS VorNetrDatabaseDeltas(const char *primary, const char *computer,
                               const NETLOGON_AUTHENTICATOR *auth,
                               NETLOGON_AUTHENTICATOR *return_auth, uint32_t database,
                               NLPR_MODIFIED_COUNT *serial, NETLOGON_DELTA_ENUM_ARRAY **deltas,
                               uint32_t preferred) {
    (void)primary;
    SERVER_SESSION ch;
    NTSTATUS s = start(computer, auth, return_auth, database, deltas, ch);
    SessionWipe wipe_ch{ch};
    if (s)
        return s;
    if (!serial)
        return kInvalidParameter;
    uint64_t from = serial->LowPart | ((uint64_t)serial->HighPart << 32);
    Batch b(ch.SessionKey, preferred);
    bool more = false;
    uint64_t last = from;
    {
        StoreLock lk(false);
        if ((s = lk.status()) != 0)
            return s;
        uint64_t cur = current_serial(database);
        if (from > cur)
            return kNlSyncRequired;
        if (from < cur) {
            std::vector<Slot> slots;
            Bytes ring;
            if ((s = read_ring(database, slots, ring)) != 0)
                return s;
            size_t at = 0;
            while (at < slots.size() && slots[at].serial <= from)
                at++;
            if (at == slots.size() || slots[at].serial != from + 1)
                return kNlSyncRequired;
            BLOB_HANDLE h = ledger::file_handle(FILE_CHGLOG);
            for (; at < slots.size(); at++) {
                if (b.full()) {
                    more = true;
                    break;
                }
                Change c;
                if (!read_change(h, ring.data() + 16 * slots[at].index, c))
                    return kCorrupt;
                if (change_delta(b, database, c) < 0 || b.failed)
                    return kNoMemory;
                last = c.serial;
            }
        }
    }
    NETLOGON_DELTA_ENUM_ARRAY *a = b.take();
    if (!a)
        return kNoMemory;
    serial->LowPart = (uint32_t)last;
    serial->HighPart = (uint32_t)(last >> 32);
    *deltas = a;
    return more ? kMoreEntries : 0;
}

NTSTATUS VorNetrDatabaseSync(const char *primary, const char *computer,
                             const NETLOGON_AUTHENTICATOR *auth,
                             NETLOGON_AUTHENTICATOR *return_auth, uint32_t database,
                             uint32_t *context, NETLOGON_DELTA_ENUM_ARRAY **deltas,
                             uint32_t preferred) {
    (void)primary;
    SERVER_SESSION ch;
    NTSTATUS s = start(computer, auth, return_auth, database, deltas, ch);
    SessionWipe wipe_ch{ch};
    if (s)
        return s;
    if (!context)
        return kInvalidParameter;
    const Phase *ph = phases_of(database);
    size_t np = 0;
    while (ph[np] != P_END)
        np++;
    uint32_t pi = *context >> 24, idx = *context & 0xFFFFFF;
    Batch b(ch.SessionKey, preferred);
    bool more = false;
    {
        StoreLock lk(false);
        if ((s = lk.status()) != 0)
            return s;
        while (pi < np) {
            std::vector<uint32_t> ids = phase_ids(database, ph[pi]);
            for (; idx < ids.size(); idx++) {
                if (b.full())
                    break;
                if (sync_delta(b, database, ph[pi], ids[idx]) < 0 || b.failed)
                    return kNoMemory;
            }
            if (idx < ids.size()) {
                more = true;
                break;
            }
            pi++;
            idx = 0;
            if (b.full()) {
                more = pi < np;
                break;
            }
        }
    }
    NETLOGON_DELTA_ENUM_ARRAY *a = b.take();
    if (!a)
        return kNoMemory;
    *context = pi >= np ? (uint32_t)np << 24 : (pi << 24 | idx);
    *deltas = a;
    return more ? kMoreEntries : 0;
}

NTSTATUS NlFindChangeLogEntry(uint64_t serial, NL_CHANGE_LOG_ENTRY **entry) {
    if (!entry)
        return kInvalidParameter;
    *entry = nullptr;
    NTSTATUS s = ensure_initialized();
    if (s)
        return s;
    StoreLock lk(false);
    if ((s = lk.status()) != 0)
        return s;
    std::vector<Slot> slots;
    Bytes ring;
    if ((s = read_ring(SAM_DATABASE_DOMAIN, slots, ring)) != 0)
        return s;
    for (const Slot &sl : slots) {
        if (sl.serial <= serial)
            continue;
        Change c;
        if (!read_change(ledger::file_handle(FILE_CHGLOG), ring.data() + 16 * sl.index, c))
            return kCorrupt;
        auto *e = static_cast<NL_CHANGE_LOG_ENTRY *>(
            lmcalloc(1, sizeof(NL_CHANGE_LOG_ENTRY) + c.name.size() + 1));
        if (!e)
            return kNoMemory;
        e->SerialNumber = c.serial;
        e->DeltaType = c.type;
        e->ObjectRid = c.rid;
        if (!c.name.empty()) {
            e->ObjectName = reinterpret_cast<char *>(e + 1);
            memcpy(e->ObjectName, c.name.c_str(), c.name.size() + 1);
        }
        *entry = e;
        return 0;
    }
    return kObjectNameNotFound;
}

void NlFreeChangeLogEntry(NL_CHANGE_LOG_ENTRY *entry) {
    if (entry)
        lmfree(entry);
}

void NlFreeDeltaArray(NETLOGON_DELTA_ENUM_ARRAY *deltas) {
    if (!deltas)
        return;
    for (uint32_t i = 0; deltas->Deltas && i < deltas->CountReturned; i++)
        free_delta(deltas->Deltas[i]);
    if (deltas->Deltas)
        lmfree(deltas->Deltas);
    lmfree(deltas);
}

} // extern "C"
