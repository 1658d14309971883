// The policy object: its open, the eleven information classes, the free of their results, the
// end of every LSA change, and the helpers the LSA modules share (IIDs and counts of new
// objects, descriptors of new objects, child handles, removal of an object and its entries).
#include <string.h>
#include <time.h>

#include <optional>

#include "core/debug.h"
#include "core/scnts.h"
#include "core/shmem.h"
#include "lsap.h"
#include "secstore/audit.h"
#include "secstore/security.h"

namespace ledger {

bool is_lsa_kind(uint32_t kind) {
    return kind == HANDLE_ACCOUNT || kind == HANDLE_TRUST || kind == HANDLE_SECRET;
}

void wipe(Bytes &b) {
    if (!b.empty())
        explicit_bzero(b.data(), b.size());
    b.clear();
}

std::string text_of(const MBSCHAR_STRING &s) {
    return std::string(s.Buffer, s.Buffer ? s.Length : 0);
}

NTSTATUS check_lsa_name(const MBSCHAR_STRING *name, uint32_t max) {
    if (!name || !name->Buffer || name->Length == 0 || name->Length > max ||
        name->MaximumLength < name->Length || memchr(name->Buffer, '\0', name->Length) != nullptr)
        return kInvalidParameter;
    return 0;
}

NTSTATUS load_policy(Obj &p) {
    return load_iid(FILE_ACCOUNT, SAMP_POLICY_IID, SampPolicyObjectType, p);
}

static uint64_t modified_id(const Obj &p) {
    return (uint64_t)p.u32(SAMP_POLICY_MODIFIED_ID) |
           ((uint64_t)p.u32(SAMP_POLICY_MODIFIED_ID + 4) << 32);
}

static bool CommitsHeld;

void lsa_commit_hold(bool hold) {
    CommitsHeld = hold;
}

NTSTATUS lsa_commit(const Delta &d, const std::function<void(Obj &)> &edit) {
    NTSTATUS s = store_flush_tables();
    if (s)
        return s;
    Obj p;
    if ((s = load_policy(p)) != 0)
        return s;
    if (edit)
        edit(p);
    if (CommitsHeld)
        return edit ? p.save() : 0;
    uint64_t id = modified_id(p) + 1;
    p.put32(SAMP_POLICY_MODIFIED_ID, (uint32_t)id);
    p.put32(SAMP_POLICY_MODIFIED_ID + 4, (uint32_t)(id >> 32));
    if ((s = p.save()) != 0)
        return s;
    return chglog_append(kLsaDbIndex, id, d);
}

static uint32_t count_field(uint32_t type) {
    switch (type) {
    case SampAccountObjectType:
        return SAMP_DOMAIN_ACCOUNT_COUNT;
    case SampTrustObjectType:
        return SAMP_DOMAIN_TRUST_COUNT;
    }
    return SAMP_DOMAIN_SECRET_COUNT;
}

NTSTATUS take_iid(uint32_t *iid) {
    Obj dom;
    NTSTATUS s = load(FILE_ACCOUNT, 0, SampDomainObjectType, dom);
    if (s)
        return s;
    uint32_t n = dom.u32(SAMP_DOMAIN_NEXT_IID);
    while (key_by_iid(FILE_ACCOUNT, n) != BLOB_INVALID_KEY)
        n++;
    dom.put32(SAMP_DOMAIN_NEXT_IID, n + 1);
    if ((s = dom.save()) != 0)
        return s;
    *iid = n;
    return 0;
}

NTSTATUS adjust_count(uint32_t type, int delta) {
    Obj dom;
    NTSTATUS s = load(FILE_ACCOUNT, 0, SampDomainObjectType, dom);
    if (s)
        return s;
    uint32_t off = count_field(type);
    dom.put32(off, dom.u32(off) + (uint32_t)delta);
    return dom.save();
}

NTSTATUS lsa_open_child(const HandleInfo &policy, uint32_t kind, uint32_t iid, const Bytes &sd,
                        uint32_t desired, LSAPR_HANDLE *out) {
    return open_child(policy, kind, FILE_ACCOUNT, iid, sd, desired, out, nullptr);
}

NTSTATUS lsa_new_sd(uint32_t kind, Bytes &out) {
    Bytes world = sid_bytes(SeWorldSid), admins = sid_bytes(SeAliasAdminsSid);
    switch (kind) {
    case HANDLE_ACCOUNT:
        return build_sd({{world, 0x20000000}, {admins, 0x10010000}}, *mapping_of(kind), false, out);
    case HANDLE_TRUST:
        return build_sd({{world, 0x20000000}, {admins, 0x10010000}}, *mapping_of(kind), false, out);
    case HANDLE_SECRET:
        return build_sd({{admins, 0xF0003}}, *mapping_of(kind), false, out);
    }
    return kInvalidParameter;
}

NTSTATUS lsa_remove(Obj &o, const MBSCHAR_STRING *name, PSID sid) {
    SampDeleteRidOrIidByNameOrSid(FILE_ACCOUNT, name, sid, o.type);
    SampDeleteEntryByIid(FILE_ACCOUNT, o.id);
    NTSTATUS s = store_flush_tables();
    if (s)
        return s;
    // A secret's values are wiped in the file before the space is given back.
    if (o.type == SampSecretObjectType) {
        for (uint32_t a = 2; a < 4; a++) {
            wipe(o.vals[a]);
            o.quals[a] = 0;
        }
        o.save();
    }
    if ((s = blob_status(jdelete(SampDefinedDomains[FILE_ACCOUNT].BlobHandle, o.key))) != 0)
        return s;
    return adjust_count(o.type, -1);
}

} // namespace ledger

using namespace ledger;

namespace {

constexpr uint32_t kAuditWords = 1 + POLICY_AUDIT_EVENT_TYPE_COUNT;

// The query access of each class (0: no such class) and the set access (0: query only).
struct ClassRow {
    uint32_t query, set;
};
const ClassRow kClasses[12] = {
    {0, 0},
    {POLICY_VIEW_AUDIT_INFORMATION, POLICY_AUDIT_LOG_ADMIN},
    {POLICY_VIEW_AUDIT_INFORMATION, POLICY_SET_AUDIT_REQUIREMENTS},
    {POLICY_VIEW_LOCAL_INFORMATION, POLICY_TRUST_ADMIN},
    {POLICY_GET_PRIVATE_INFORMATION, 0},
    {POLICY_VIEW_LOCAL_INFORMATION, POLICY_TRUST_ADMIN},
    {POLICY_VIEW_LOCAL_INFORMATION, POLICY_SERVER_ADMIN},
    {POLICY_VIEW_LOCAL_INFORMATION, POLICY_SERVER_ADMIN},
    {POLICY_VIEW_LOCAL_INFORMATION, POLICY_SET_DEFAULT_QUOTA_LIMITS},
    {POLICY_VIEW_LOCAL_INFORMATION, 0},
    {POLICY_VIEW_AUDIT_INFORMATION, POLICY_AUDIT_LOG_ADMIN},
    {POLICY_VIEW_AUDIT_INFORMATION, 0},
};

uint32_t *live_audit_control() {
    return shared_memory_attached && Scnts ? reinterpret_cast<uint32_t *>(Scnts + SC_AUDITPOLICY)
                                           : nullptr;
}

bool dup_text(MBSCHAR_STRING &out, const Bytes &v) {
    return dup_string(out, std::string(v.begin(), v.end()));
}

PSID dup_sid(const Bytes &v) {
    if (v.empty())
        return nullptr;
    PSID p = lmmalloc(v.size());
    if (p)
        memcpy(p, v.data(), v.size());
    return p;
}

// A text a caller gave for the policy: 0-256 bytes, NUL only after Length.
NTSTATUS check_text(const MBSCHAR_STRING &s) {
    if (s.Length == 0)
        return 0;
    if (!s.Buffer || s.Length > SAMP_MAX_NAME || s.MaximumLength < s.Length ||
        memchr(s.Buffer, '\0', s.Length))
        return kInvalidParameter;
    return 0;
}

void set_text(Obj &p, uint32_t attr, const MBSCHAR_STRING &s) {
    p.vals[attr].assign(s.Buffer, s.Buffer + (s.Buffer ? s.Length : 0));
}

// Replaces a global counted string of this process.
void set_global(MBSCHAR_STRING &g, const MBSCHAR_STRING &s) {
    char *t = static_cast<char *>(lmmalloc(s.Length + 1u));
    if (!t)
        return;
    if (s.Length)
        memcpy(t, s.Buffer, s.Length);
    t[s.Length] = '\0';
    char *old = g.Buffer;
    g.Buffer = t;
    g.Length = s.Length;
    g.MaximumLength = (uint16_t)(s.Length + 1);
    lmfree(old);
}

NTSTATUS open_policy(uint32_t access, LSAPR_HANDLE *out) {
    if (!out)
        return kInvalidParameter;
    NTSTATUS s = ensure_initialized();
    if (s)
        return s;
    StoreLock lk(false);
    if ((s = lk.status()) != 0)
        return s;
    Obj p;
    if ((s = load_policy(p)) != 0)
        return s;
    uint32_t granted;
    if ((s = access_check(HANDLE_POLICY, p.vals[SAMP_POLICY_ATTR_SD], access, &granted)) != 0)
        return s;
    return handle_open_object(HANDLE_POLICY, FILE_ACCOUNT, SAMP_POLICY_IID, granted, out);
}

NTSTATUS query_class(const Obj &p, uint32_t cls, VOR_LSAPR_POLICY_INFORMATION *r) {
    switch (cls) {
    case PolicyAuditLogInformation: {
        POLICY_AUDIT_LOG_INFO &i = r->PolicyAuditLogInfo;
        i.MaximumLogSize = p.u32(SAMP_POLICY_MAXIMUM_LOG_SIZE);
        i.AuditRetentionPeriod.LowPart = p.u32(SAMP_POLICY_AUDIT_RETENTION);
        i.TimeToShutdown.LowPart = p.u32(SAMP_POLICY_TIME_TO_SHUTDOWN);
        i.NextAuditRecordId = p.u32(SAMP_POLICY_NEXT_AUDIT_RECORD);
        return 0;
    }
    case PolicyAuditEventsInformation: {
        LSAPR_POLICY_AUDIT_EVENTS_INFO &i = r->PolicyAuditEventsInfo;
        uint32_t *opts =
            static_cast<uint32_t *>(lmcalloc(POLICY_AUDIT_EVENT_TYPE_COUNT, sizeof(uint32_t)));
        if (!opts)
            return kNoMemory;
        const uint32_t *live = live_audit_control();
        if (live) {
            i.AuditingMode = __atomic_load_n(&live[0], __ATOMIC_ACQUIRE) ? 1 : 0;
            for (uint32_t c = 0; c < POLICY_AUDIT_EVENT_TYPE_COUNT; c++)
                opts[c] = __atomic_load_n(&live[1 + c], __ATOMIC_ACQUIRE) & 3u;
        } else {
            i.AuditingMode = p.u32(SAMP_POLICY_AUDITING_MODE) ? 1 : 0;
            for (uint32_t c = 0; c < POLICY_AUDIT_EVENT_TYPE_COUNT; c++)
                opts[c] = p.u32(SAMP_POLICY_EVENT_AUDITING + 4 * c) & 3u;
        }
        i.EventAuditingOptions = opts;
        i.MaximumAuditEventCount = POLICY_AUDIT_EVENT_TYPE_COUNT;
        return 0;
    }
    case PolicyPrimaryDomainInformation: {
        LSAPR_POLICY_PRIMARY_DOM_INFO &i = r->PolicyPrimaryDomainInfo;
        if (!dup_text(i.Name, p.vals[SAMP_POLICY_ATTR_PRIMARY_NAME]))
            return kNoMemory;
        i.Sid = dup_sid(p.vals[SAMP_POLICY_ATTR_PRIMARY_SID]);
        return i.Sid || p.vals[SAMP_POLICY_ATTR_PRIMARY_SID].empty() ? 0 : kNoMemory;
    }
    case PolicyPdAccountInformation:
        return dup_text(r->PolicyPdAccountInfo.Name, p.vals[SAMP_POLICY_ATTR_ACCOUNT_NAME])
                   ? 0
                   : kNoMemory;
    case PolicyAccountDomainInformation: {
        LSAPR_POLICY_ACCOUNT_DOM_INFO &i = r->PolicyAccountDomainInfo;
        if (!dup_string(i.DomainName, text_of(SeAccountDomainName)))
            return kNoMemory;
        i.DomainSid = dup_sid(sid_bytes(SeAccountDomainSid));
        return i.DomainSid ? 0 : kNoMemory;
    }
    case PolicyLsaServerRoleInformation:
        r->PolicyServerRoleInfo.LsaServerRole = (uint16_t)p.u32(SAMP_POLICY_SERVER_ROLE);
        return 0;
    case PolicyReplicaSourceInformation: {
        LSAPR_POLICY_REPLICA_SRCE_INFO &i = r->PolicyReplicaSourceInfo;
        if (!dup_text(i.ReplicaSource, p.vals[SAMP_POLICY_ATTR_REPLICA_SOURCE]) ||
            !dup_text(i.ReplicaAccountName, p.vals[SAMP_POLICY_ATTR_REPLICA_ACCOUNT]))
            return kNoMemory;
        return 0;
    }
    case PolicyDefaultQuotaInformation: {
        QUOTA_LIMITS &q = r->PolicyDefaultQuotaInfo.QuotaLimits;
        q.PagedPoolLimit = p.u32(SAMP_POLICY_PAGED_POOL);
        q.NonPagedPoolLimit = p.u32(SAMP_POLICY_NONPAGED_POOL);
        q.MinimumWorkingSetSize = p.u32(SAMP_POLICY_MIN_WORKING_SET);
        q.MaximumWorkingSetSize = p.u32(SAMP_POLICY_MAX_WORKING_SET);
        q.PagefileLimit = p.u32(SAMP_POLICY_PAGEFILE);
        q.TimeLimit.LowPart = p.u32(SAMP_POLICY_TIME_LIMIT);
        return 0;
    }
    case PolicyModificationInformation: {
        POLICY_MODIFICATION_INFO &i = r->PolicyModificationInfo;
        i.ModifiedId.QuadPart = (int64_t)modified_id(p);
        i.DatabaseCreationTime.LowPart = p.u32(SAMP_POLICY_CREATION_TIME);
        return 0;
    }
    case PolicyAuditFullSetInformation:
        r->PolicyAuditFullSetInfo.ShutDownOnFull = p.u32(SAMP_POLICY_SHUTDOWN_ON_FULL) ? 1 : 0;
        return 0;
    case PolicyAuditFullQueryInformation:
        r->PolicyAuditFullQueryInfo.ShutDownOnFull = p.u32(SAMP_POLICY_SHUTDOWN_ON_FULL) ? 1 : 0;
        r->PolicyAuditFullQueryInfo.LogIsFull = 0;
        return 0;
    }
    return kInvalidInfoClass;
}

// Validates a set before anything changes.
NTSTATUS check_set(uint32_t cls, const VOR_LSAPR_POLICY_INFORMATION *b) {
    switch (cls) {
    case PolicyAuditEventsInformation: {
        const LSAPR_POLICY_AUDIT_EVENTS_INFO &i = b->PolicyAuditEventsInfo;
        if (i.MaximumAuditEventCount > POLICY_AUDIT_EVENT_TYPE_COUNT ||
            (i.MaximumAuditEventCount && !i.EventAuditingOptions))
            return kInvalidParameter;
        for (uint32_t c = 0; c < i.MaximumAuditEventCount; c++)
            if (i.EventAuditingOptions[c] & ~7u)
                return kInvalidParameter;
        return 0;
    }
    case PolicyPrimaryDomainInformation: {
        const LSAPR_POLICY_PRIMARY_DOM_INFO &i = b->PolicyPrimaryDomainInfo;
        if (check_text(i.Name) || (i.Sid && !valid_sid(i.Sid)))
            return kInvalidParameter;
        return 0;
    }
    case PolicyAccountDomainInformation: {
        const LSAPR_POLICY_ACCOUNT_DOM_INFO &i = b->PolicyAccountDomainInfo;
        if (!i.DomainSid || !valid_sid(i.DomainSid) ||
            !RtlEqualSid(i.DomainSid, SeAccountDomainSid) || check_name(&i.DomainName) ||
            i.DomainName.Length > 15)
            return kInvalidParameter;
        return 0;
    }
    case PolicyLsaServerRoleInformation: {
        uint16_t r = b->PolicyServerRoleInfo.LsaServerRole;
        return r == PolicyServerRoleBackup || r == PolicyServerRolePrimary ? 0 : kInvalidParameter;
    }
    case PolicyReplicaSourceInformation:
        return check_text(b->PolicyReplicaSourceInfo.ReplicaSource) ||
                       check_text(b->PolicyReplicaSourceInfo.ReplicaAccountName)
                   ? kInvalidParameter
                   : 0;
    }
    return 0;
}

void apply_set(Obj &p, uint32_t cls, const VOR_LSAPR_POLICY_INFORMATION *b) {
    switch (cls) {
    case PolicyAuditLogInformation: {
        const POLICY_AUDIT_LOG_INFO &i = b->PolicyAuditLogInfo;
        p.put32(SAMP_POLICY_MAXIMUM_LOG_SIZE, i.MaximumLogSize);
        p.put32(SAMP_POLICY_AUDIT_RETENTION, i.AuditRetentionPeriod.LowPart);
        p.put32(SAMP_POLICY_TIME_TO_SHUTDOWN, i.TimeToShutdown.LowPart);
        break;
    }
    case PolicyAuditEventsInformation: {
        const LSAPR_POLICY_AUDIT_EVENTS_INFO &i = b->PolicyAuditEventsInfo;
        p.put32(SAMP_POLICY_AUDITING_MODE, i.AuditingMode ? 1 : 0);
        for (uint32_t c = 0; c < i.MaximumAuditEventCount; c++) {
            uint32_t opt = i.EventAuditingOptions[c];
            uint32_t off = SAMP_POLICY_EVENT_AUDITING + 4 * c;
            p.put32(off, (opt & POLICY_AUDIT_EVENT_NONE) ? (opt & 3u) : (p.u32(off) | (opt & 3u)));
        }
        p.put32(SAMP_POLICY_MAX_AUDIT_EVENT_COUNT, POLICY_AUDIT_EVENT_TYPE_COUNT);
        break;
    }
    case PolicyPrimaryDomainInformation: {
        const LSAPR_POLICY_PRIMARY_DOM_INFO &i = b->PolicyPrimaryDomainInfo;
        set_text(p, SAMP_POLICY_ATTR_PRIMARY_NAME, i.Name);
        p.vals[SAMP_POLICY_ATTR_PRIMARY_SID] = i.Sid ? sid_bytes(i.Sid) : Bytes();
        break;
    }
    case PolicyLsaServerRoleInformation:
        p.put32(SAMP_POLICY_SERVER_ROLE, b->PolicyServerRoleInfo.LsaServerRole);
        break;
    case PolicyReplicaSourceInformation:
        set_text(p, SAMP_POLICY_ATTR_REPLICA_SOURCE, b->PolicyReplicaSourceInfo.ReplicaSource);
        set_text(p, SAMP_POLICY_ATTR_REPLICA_ACCOUNT,
                 b->PolicyReplicaSourceInfo.ReplicaAccountName);
        break;
    case PolicyDefaultQuotaInformation: {
        const QUOTA_LIMITS &q = b->PolicyDefaultQuotaInfo.QuotaLimits;
        p.put32(SAMP_POLICY_PAGED_POOL, q.PagedPoolLimit);
        p.put32(SAMP_POLICY_NONPAGED_POOL, q.NonPagedPoolLimit);
        p.put32(SAMP_POLICY_MIN_WORKING_SET, q.MinimumWorkingSetSize);
        p.put32(SAMP_POLICY_MAX_WORKING_SET, q.MaximumWorkingSetSize);
        p.put32(SAMP_POLICY_PAGEFILE, q.PagefileLimit);
        p.put32(SAMP_POLICY_TIME_LIMIT, q.TimeLimit.LowPart);
        break;
    }
    case PolicyAuditFullSetInformation:
        p.put32(SAMP_POLICY_SHUTDOWN_ON_FULL, b->PolicyAuditFullSetInfo.ShutDownOnFull ? 1 : 0);
        break;
    }
}

// The live audit control follows the record at once (release order: readers see whole words).
void publish_audit(const Obj &p) {
    uint32_t *live = live_audit_control();
    if (!live)
        return;
    for (uint32_t c = 0; c < POLICY_AUDIT_EVENT_TYPE_COUNT; c++)
        __atomic_store_n(&live[1 + c], p.u32(SAMP_POLICY_EVENT_AUDITING + 4 * c) & 3u,
                         __ATOMIC_RELEASE);
    __atomic_store_n(&live[0], p.u32(SAMP_POLICY_AUDITING_MODE), __ATOMIC_RELEASE);
    static_assert(kAuditWords * 4 <= 32, "audit control words");
}

} // namespace

extern "C" {

NTSTATUS VorSamrOpenPolicy(const uint16_t *server, uint32_t access, LSAPR_HANDLE *policy) {
    (void)server;
    return open_policy(access, policy);
}

NTSTATUS VorSamrOpenPolicy2(const char *server, uint32_t access, LSAPR_HANDLE *policy) {
    (void)server;
    return open_policy(access, policy);
}

NTSTATUS VorSamrQueryInformationPolicy(LSAPR_HANDLE policy, uint32_t info_class,
                                       VOR_LSAPR_POLICY_INFORMATION **buffer) {
    if (!buffer)
        return kInvalidParameter;
    *buffer = nullptr;
    if (info_class == 0 || info_class > PolicyAuditFullQueryInformation)
        return kInvalidInfoClass;
    HandleInfo hi;
    NTSTATUS s = begin(policy, HANDLE_POLICY, kClasses[info_class].query, hi);
    if (s)
        return s;
    StoreLock lk(false);
    if ((s = lk.status()) != 0)
        return s;
    Obj p;
    if ((s = load_policy(p)) != 0)
        return s;
    auto *r = static_cast<VOR_LSAPR_POLICY_INFORMATION *>(
        lmcalloc(1, sizeof(VOR_LSAPR_POLICY_INFORMATION)));
    if (!r)
        return kNoMemory;
    if ((s = query_class(p, info_class, r)) != 0) {
        LsaIFree_VOR_LSAPR_POLICY_INFORMATION(info_class, r);
        return s;
    }
    *buffer = r;
    return 0;
}

NTSTATUS VorSamrSetInformationPolicy(LSAPR_HANDLE policy, uint32_t info_class,
                                     const VOR_LSAPR_POLICY_INFORMATION *buffer) {
    if (info_class == 0 || info_class > PolicyAuditFullQueryInformation ||
        kClasses[info_class].set == 0)
        return kInvalidInfoClass;
    HandleInfo hi;
    NTSTATUS s = begin(policy, HANDLE_POLICY, kClasses[info_class].set, hi);
    if (s)
        return s;
    if (!buffer)
        return kInvalidParameter;
    if ((s = check_set(info_class, buffer)) != 0)
        return s;
    // The role and the replica source are set on a backup too: promotion needs them.
    std::optional<BackupWriteAllowed> role;
    if (info_class == PolicyLsaServerRoleInformation ||
        info_class == PolicyReplicaSourceInformation)
        role.emplace();
    if (info_class == PolicyAccountDomainInformation) {
        // Only the name may change; the rename goes through the server object.
        const MBSCHAR_STRING &n = buffer->PolicyAccountDomainInfo.DomainName;
        if ((s = VorSamrSetAccountDomainName(SeServerHandle, &n)) != 0)
            return s;
        StoreLock lk(true);
        if ((s = lk.status()) != 0)
            return s;
        Delta d;
        d.type = DELTA_POLICY;
        d.rid = SAMP_POLICY_IID;
        return lsa_commit(d);
    }
    StoreLock lk(true);
    if ((s = lk.status()) != 0)
        return s;
    Delta d;
    d.type = DELTA_POLICY;
    d.rid = SAMP_POLICY_IID;
    Obj after;
    if ((s = lsa_commit(d, [&](Obj &p) {
             apply_set(p, info_class, buffer);
             after = p;
         })) != 0)
        return s;
    if (info_class == PolicyAuditEventsInformation)
        publish_audit(after);
    if (info_class == PolicyPrimaryDomainInformation) {
        const LSAPR_POLICY_PRIMARY_DOM_INFO &i = buffer->PolicyPrimaryDomainInfo;
        set_global(PolicynameDomainName, i.Name);
        PSID old = PolicynameDomainSid;
        PolicynameDomainSid = i.Sid ? dup_sid(sid_bytes(i.Sid)) : nullptr;
        lmfree(old);
    }
    return 0;
}

void LsaIFree_VOR_LSAPR_POLICY_INFORMATION(uint32_t info_class, VOR_LSAPR_POLICY_INFORMATION *b) {
    if (!b)
        return;
    switch (info_class) {
    case PolicyAuditEventsInformation:
        lmfree(b->PolicyAuditEventsInfo.EventAuditingOptions);
        break;
    case PolicyPrimaryDomainInformation:
        lmfree(b->PolicyPrimaryDomainInfo.Name.Buffer);
        lmfree(b->PolicyPrimaryDomainInfo.Sid);
        break;
    case PolicyPdAccountInformation:
        lmfree(b->PolicyPdAccountInfo.Name.Buffer);
        break;
    case PolicyAccountDomainInformation:
        lmfree(b->PolicyAccountDomainInfo.DomainName.Buffer);
        lmfree(b->PolicyAccountDomainInfo.DomainSid);
        break;
    case PolicyReplicaSourceInformation:
        lmfree(b->PolicyReplicaSourceInfo.ReplicaSource.Buffer);
        lmfree(b->PolicyReplicaSourceInfo.ReplicaAccountName.Buffer);
        break;
    }
    lmfree(b);
}

} // extern "C"

extern "C" NTSTATUS VorSamrDeleteObject(LSAPR_HANDLE *handle) {
    if (!handle)
        return kInvalidHandle;
    HandleInfo hi;
    NTSTATUS s = ensure_initialized();
    if (s)
        return s;
    if ((s = handle_peek(*handle, &hi)) != 0)
        return s;
    if (hi.kind == HANDLE_POLICY)
        return kInvalidParameter;
    if (!is_lsa_kind(hi.kind))
        return kInvalidHandle;
    if ((hi.granted & SAM_DELETE) == 0)
        return kAccessDenied;
    {
        StoreLock lk(true);
        if ((s = lk.status()) != 0)
            return s;
        Obj o;
        if ((s = load_handle_object(hi, o)) != 0)
            return s;
        switch (hi.kind) {
        case HANDLE_ACCOUNT:
            s = account_delete(hi.rid);
            break;
        case HANDLE_TRUST:
            s = trust_delete(hi.rid);
            break;
        default:
            s = delete_secret(o.text(SAMP_SECRET_ATTR_NAME));
            break;
        }
    }
    if (s)
        return s;
    // The deletes closed every handle of the object, this one with them.
    *handle = nullptr;
    return 0;
}
