// Applying what the primary sends over the secure channel: the delta records of a deltas or
// synchronisation answer are all checked first (strings, RIDs, SIDs, lists, password forms),
// then written in one span of the store lock, objects keeping the primary's RIDs. Password forms
// come back from the channel key to the stored (RID-enciphered) forms; logon statistics of a
// local user stay local. The pulls themselves run over client-session entry 0, each call under
// its writer lock with the returned authenticator checked before anything is applied.
#include <string.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/crypto.h"
#include "core/debug.h"
#include "core/ntsd.h"
#include "lsap.h"
#include "nlp.h"
#include "secstore/security.h"

namespace ledger {

namespace {

constexpr uint32_t kBatch = 65536;
constexpr uint32_t kMaxText = 4096;
constexpr uint32_t kMaxMembers = 1u << 20;
constexpr uint32_t kUnitsPerWeekMax = 10080;

uint32_t file_of(uint32_t db) {
    return db == SAM_DATABASE_BUILTIN ? FILE_BUILTIN : FILE_ACCOUNT;
}

// ---- Checks -----------------------------------------------------------------------------------

// A counted string within its bounds: no buffer only when empty.
bool text_ok(const MBSCHAR_STRING &s, uint32_t max = kMaxText) {
    return s.Length == 0 || (s.Buffer && s.Length <= max);
}

std::string delta_text(const MBSCHAR_STRING &s) {
    if (!s.Buffer || s.Length == 0)
        return std::string();
    return std::string(s.Buffer, strnlen(s.Buffer, s.Length));
}

bool name_ok(const MBSCHAR_STRING &s) {
    if (!text_ok(s, SAMP_MAX_NAME))
        return false;
    size_t n = delta_text(s).size();
    return n >= 1 && n <= SAMP_MAX_NAME;
}

bool sd_ok(const SAMPR_SR_SECURITY_DESCRIPTOR &sd) {
    if (sd.Length == 0)
        return true;
    return sd.SecurityDescriptor && sd.Length <= 65536 &&
           RtlValidSelfRelativeSDLength(sd.SecurityDescriptor, sd.Length);
}

// The type belongs to the database.
bool type_of_db(uint32_t type, uint32_t db) {
    switch (db) {
    case SAM_DATABASE_DOMAIN:
        return type >= AddOrChangeDomain && type <= ChangeAliasMembership;
    case SAM_DATABASE_BUILTIN:
        return type == AddOrChangeDomain ||
               (type >= AddOrChangeAlias && type <= ChangeAliasMembership);
    case SAM_DATABASE_LSA:
        return type >= AddOrChangeLsaPolicy && type <= DeleteLsaSecret;
    }
    return false;
}

constexpr uint32_t kMaxAuditEvents = 7;
constexpr uint32_t kMaxControllers = 64;
constexpr uint32_t kMaxSecretName = 128;
constexpr uint32_t kMaxSecretValue = 65536 + 16;

// A secret's name as a delta gives it: 1-128 bytes, terminated.
bool secret_name_ok(const char *n) {
    if (!n)
        return false;
    size_t len = strnlen(n, kMaxSecretName + 1);
    return len >= 1 && len <= kMaxSecretName;
}

// A value enciphered under the channel key: none, or at least one block within its buffer.
bool cipher_ok(const NLPR_CR_CIPHER_VALUE &v) {
    if (v.Length == 0)
        return true;
    return v.Buffer && v.Length >= 8 && v.Length <= v.MaximumLength && v.Length <= kMaxSecretValue;
}

int privilege_row(const MBSCHAR_STRING &name) {
    std::string n = delta_text(name);
    for (int i = 0; i < SE_PRIVILEGE_COUNT; i++)
        if (SePrivileges[i].Name && n == SePrivileges[i].Name)
            return i;
    return -1;
}

bool lsa_delta_ok(const NETLOGON_DELTA_ENUM &d) {
    const NETLOGON_DELTA_UNION &u = d.DeltaUnion;
    switch (d.DeltaType) {
    case AddOrChangeLsaPolicy: {
        const NETLOGON_DELTA_POLICY *r = u.DeltaPolicy;
        if (!r || r->MaximumAuditEventCount > kMaxAuditEvents ||
            (r->MaximumAuditEventCount && !r->EventAuditingOptions) ||
            !text_ok(r->PrimaryDomainName, SAMP_MAX_NAME) || !sd_ok(r->SecurityDescriptor))
            return false;
        return !r->PrimaryDomainSid || valid_sid(r->PrimaryDomainSid);
    }
    case AddOrChangeLsaTDomain: {
        const NETLOGON_DELTA_TRUSTED_DOMAINS *r = u.DeltaTDomains;
        if (!r || !valid_sid(d.DeltaID.Sid) || !name_ok(r->DomainName) ||
            r->NumControllerEntries > kMaxControllers ||
            (r->NumControllerEntries && !r->ControllerNames) || !sd_ok(r->SecurityDescriptor))
            return false;
        for (uint32_t i = 0; i < r->NumControllerEntries; i++)
            if (!text_ok(r->ControllerNames[i], SAMP_MAX_NAME + 2))
                return false;
        return true;
    }
    case AddOrChangeLsaAccount: {
        const NETLOGON_DELTA_ACCOUNTS *r = u.DeltaAccounts;
        if (!r || !valid_sid(d.DeltaID.Sid) || r->PrivilegeEntries > SE_PRIVILEGE_COUNT ||
            (r->PrivilegeEntries && (!r->PrivilegeNames || !r->PrivilegeAttributes)) ||
            !sd_ok(r->SecurityDescriptor))
            return false;
        for (uint32_t i = 0; i < r->PrivilegeEntries; i++)
            if (!text_ok(r->PrivilegeNames[i], 64) || privilege_row(r->PrivilegeNames[i]) < 0)
                return false;
        return true;
    }
    case AddOrChangeLsaSecret: {
        const NETLOGON_DELTA_SECRET *r = u.DeltaSecret;
        return r && secret_name_ok(d.DeltaID.Name) && cipher_ok(r->CurrentValue) &&
               cipher_ok(r->OldValue) && sd_ok(r->SecurityDescriptor);
    }
    case DeleteLsaTDomain:
    case DeleteLsaAccount:
        return valid_sid(d.DeltaID.Sid);
    case DeleteLsaSecret:
        return secret_name_ok(d.DeltaID.Name);
    }
    return false;
}

// Every field of a record checked before anything is stored.
bool delta_ok(const NETLOGON_DELTA_ENUM &d, uint32_t db) {
    if (!type_of_db(d.DeltaType, db))
        return false;
    if (db == SAM_DATABASE_LSA)
        return lsa_delta_ok(d);
    const NETLOGON_DELTA_UNION &u = d.DeltaUnion;
    uint32_t rid = d.DeltaID.Rid;
    switch (d.DeltaType) {
    case AddOrChangeDomain: {
        const NETLOGON_DELTA_DOMAIN *r = u.DeltaDomain;
        if (!r || !text_ok(r->DomainName, SAMP_MAX_NAME) || !text_ok(r->OemInformation) ||
            !sd_ok(r->SecurityDescriptor))
            return false;
        // The lock-out record, when there, is whole.
        return r->DummyString1.Length == 0 ||
               (r->DummyString1.Buffer &&
                r->DummyString1.Length >= sizeof(VOR_SAMPR_DOMAIN_LOCKOUT_INFORMATION));
    }
    case AddOrChangeGroup: {
        const NETLOGON_DELTA_GROUP *r = u.DeltaGroup;
        return r && rid != 0 && r->RelativeId == rid && name_ok(r->Name) &&
               text_ok(r->AdminComment) && sd_ok(r->SecurityDescriptor);
    }
    case AddOrChangeAlias: {
        const NETLOGON_DELTA_ALIAS *r = u.DeltaAlias;
        return r && rid != 0 && r->RelativeId == rid && name_ok(r->Name) &&
               text_ok(r->DummyString1) && sd_ok(r->SecurityDescriptor);
    }
    case RenameGroup:
    case RenameUser:
    case RenameAlias: {
        const NETLOGON_DELTA_RENAME *r = u.DeltaRenameGroup;
        return r && rid != 0 && name_ok(r->NewName) && text_ok(r->OldName, SAMP_MAX_NAME);
    }
    case DeleteGroup:
    case DeleteUser:
    case DeleteAlias:
        return rid >= 1000;
    case AddOrChangeUser: {
        const NETLOGON_DELTA_USER *r = u.DeltaUser;
        if (!r || rid == 0 || r->UserId != rid || !name_ok(r->UserName) || r->PrimaryGroupId == 0)
            return false;
        for (const MBSCHAR_STRING *s :
             {&r->FullName, &r->HomeDirectory, &r->HomeDirectoryDrive, &r->ScriptPath,
              &r->Description, &r->WorkStations, &r->UserComment, &r->Parameters, &r->DummyString1})
            if (!text_ok(*s))
                return false;
        if (r->NtPasswordPresent > 1 || r->LmPasswordPresent > 1)
            return false;
        uint32_t units = r->LogonHours.UnitsPerWeek;
        if (units > kUnitsPerWeekMax || (units && !r->LogonHours.LogonHours))
            return false;
        return sd_ok(r->SecurityDescriptor);
    }
    case ChangeGroupMembership: {
        const NETLOGON_DELTA_GROUP_MEMBER *r = u.DeltaGroupMember;
        if (!r || rid == 0 || r->MemberCount > kMaxMembers)
            return false;
        if (r->MemberCount && (!r->Members || !r->Attributes))
            return false;
        for (uint32_t i = 0; i < r->MemberCount; i++)
            if (r->Members[i] == 0)
                return false;
        return true;
    }
    case ChangeAliasMembership: {
        const NETLOGON_DELTA_ALIAS_MEMBER *r = u.DeltaAliasMember;
        if (!r || rid == 0 || r->Members.Count > kMaxMembers ||
            (r->Members.Count && !r->Members.Sids))
            return false;
        for (uint32_t i = 0; i < r->Members.Count; i++)
            if (!valid_sid(r->Members.Sids[i].SidPointer))
                return false;
        return true;
    }
    }
    return false;
}

// ---- Writes (under the held store lock) -------------------------------------------------------

uint32_t count_field(uint32_t type) {
    return type == SampUserObjectType    ? SAMP_DOMAIN_USER_COUNT
           : type == SampGroupObjectType ? SAMP_DOMAIN_GROUP_COUNT
                                         : SAMP_DOMAIN_ALIAS_COUNT;
}

uint32_t type_at(uint32_t file, uint32_t rid) {
    uint32_t i;
    if (SampLookupIndexByRid(rid, file, &i) != 0)
        return 0;
    return SampGet32(SampEntry(&SampDefinedDomains[file].RidToKey, i), SAMP_RID_ENTRY_TYPE);
}

struct Applier {
    uint32_t db, file;
    const uint8_t *key;
    // Object counts of the domain changed by this batch.
    std::map<uint32_t, int32_t> counts;
    // A synchronisation: the RIDs it named, by type.
    std::map<uint32_t, std::set<uint32_t>> named;
    bool sync = false;
    bool have_domain = false;
    uint64_t domain_count = 0;
    uint32_t creation_time = 0;

    NTSTATUS remove(uint32_t type, uint32_t rid);
    NTSTATUS put(uint32_t type, uint32_t rid, const std::string &name,
                 const std::function<void(Obj &, bool)> &fill);
    NTSTATUS rename(uint32_t type, uint32_t rid, const std::string &name);
    NTSTATUS domain(const NETLOGON_DELTA_DOMAIN &r);
    NTSTATUS user(uint32_t rid, const NETLOGON_DELTA_USER &r);
    NTSTATUS group_members(uint32_t rid, const NETLOGON_DELTA_GROUP_MEMBER &r);
    NTSTATUS alias_members(uint32_t rid, const NETLOGON_DELTA_ALIAS_MEMBER &r);
    NTSTATUS apply(const NETLOGON_DELTA_ENUM &d);
};

// Removes an object as the delete calls do: out of groups and aliases, its name and RID
// entries, its record.
NTSTATUS Applier::remove(uint32_t type, uint32_t rid) {
    Obj o;
    if (load(file, rid, type, o) != 0)
        return 0; // not here: nothing to delete
    NTSTATUS s;
    Bytes sid = sid_with_rid(domain_sid(file), rid);
    if (type == SampUserObjectType) {
        for (const RidAttr &g : groups_of(o)) {
            Obj go;
            if (load(file, g.rid, SampGroupObjectType, go) != 0)
                continue;
            std::vector<uint32_t> m = rids_of(go.vals[SAMP_GROUP_ATTR_MEMBERS], 4);
            m.erase(std::remove(m.begin(), m.end(), rid), m.end());
            put_rids(go, SAMP_GROUP_ATTR_MEMBERS, m);
            if ((s = go.save()) != 0)
                return s;
        }
    } else if (type == SampGroupObjectType) {
        for (uint32_t r : rids_of(o.vals[SAMP_GROUP_ATTR_MEMBERS], 4)) {
            Obj u;
            if (load(file, r, SampUserObjectType, u) != 0)
                continue;
            std::vector<RidAttr> ug = groups_of(u);
            ug.erase(std::remove_if(ug.begin(), ug.end(),
                                    [&](const RidAttr &x) { return x.rid == rid; }),
                     ug.end());
            put_groups(u, ug);
            if ((s = u.save()) != 0)
                return s;
        }
    } else {
        for (const Bytes &m : sids_of(o.vals[SAMP_ALIAS_ATTR_MEMBERS]))
            if ((s = membership_remove(file, m, rid)) != 0)
                return s;
    }
    if (type != SampAliasObjectType) {
        for (uint32_t d = 0; d < 2; d++)
            if ((s = remove_from_aliases(d, sid, nullptr)) != 0)
                return s;
        if ((s = unmap_sid((PSID)sid.data())) != 0)
            return s;
    }
    std::string name = o.text(1);
    MBSCHAR_STRING n{(uint16_t)name.size(), (uint16_t)name.size(), name.data()};
    SampDeleteRidOrIidByNameOrSid(file, &n, nullptr, type);
    SampDeleteEntryByRid(file, rid);
    if ((s = store_flush_tables()) != 0)
        return s;
    if ((s = blob_status(jdelete(SampDefinedDomains[file].BlobHandle, o.key))) != 0)
        return s;
    counts[type]--;
    return 0;
}

// Makes room for a name: an object of another RID that holds it locally is gone on the primary
// (the name moved to this RID), so it goes here too.
NTSTATUS free_name(Applier &a, const std::string &name, uint32_t rid) {
    MBSCHAR_STRING n{(uint16_t)name.size(), (uint16_t)name.size(), (char *)name.data()};
    uint32_t holder = 0;
    if (SampLookupRidOrIidByNameOrSid(&n, nullptr, a.file, 0, &holder, nullptr) != 0 ||
        holder == rid)
        return 0;
    uint32_t t = type_at(a.file, holder);
    return t ? a.remove(t, holder) : 0;
}

// Adds or replaces the object of a RID (fill gets whether it is new).
NTSTATUS Applier::put(uint32_t type, uint32_t rid, const std::string &name,
                      const std::function<void(Obj &, bool)> &fill) {
    NTSTATUS s;
    uint32_t there = type_at(file, rid);
    if (there && there != type && (s = remove(there, rid)) != 0)
        return s;
    if ((s = free_name(*this, name, rid)) != 0)
        return s;
    Obj o;
    bool fresh = load(file, rid, type, o) != 0;
    std::string old_name;
    if (fresh) {
        o.init(type, file);
        o.id = rid;
    } else {
        old_name = o.text(1);
    }
    fill(o, fresh);
    o.vals[1].assign(name.begin(), name.end());
    if (o.vals[0].empty()) {
        Bytes sd;
        if ((s = new_object_sd(type, file, rid, sd)) != 0)
            return s;
        o.vals[0] = sd;
        o.quals[0] = SAMP_SD_QUALIFIER;
    }
    MBSCHAR_STRING n{(uint16_t)name.size(), (uint16_t)name.size(), (char *)name.data()};
    if (fresh) {
        if ((s = o.store_new()) != 0)
            return s;
        uint32_t uac = type == SampUserObjectType ? o.u32(SAMP_USER_ACCOUNT_CONTROL) : 0;
        SampTransactionWithinDomain = 1;
        SampTransactionDomainIndex = file;
        s = SampAddEntryByRid(file, rid, o.key, type, uac, display_size(o), &n);
        SampTransactionWithinDomain = 0;
        if (s == 0)
            s = SampAddRidOrIidByNameOrSid(file, &n, nullptr, type, rid);
        if (s)
            return s;
        counts[type]++;
        // RIDs this database hands out once promoted stay past the primary's.
        Obj dom;
        if ((s = load(file, 0, SampDomainObjectType, dom)) != 0)
            return s;
        if (dom.u32(SAMP_DOMAIN_NEXT_RID) <= rid) {
            dom.put32(SAMP_DOMAIN_NEXT_RID, rid + 1);
            s = dom.save();
        }
        return s;
    }
    if ((s = o.save()) != 0)
        return s;
    if (old_name != name) {
        MBSCHAR_STRING on{(uint16_t)old_name.size(), (uint16_t)old_name.size(), old_name.data()};
        SampDeleteRidOrIidByNameOrSid(file, &on, nullptr, type);
        if ((s = SampAddRidOrIidByNameOrSid(file, &n, nullptr, type, rid)) != 0)
            return s;
    } else {
        // The same name (a sync names every object again): the entry keeps its rank.
        uint32_t uac = type == SampUserObjectType ? o.u32(SAMP_USER_ACCOUNT_CONTROL) : 0;
        if (table_update_entry(file, rid, o.key, type, uac, display_size(o)) == 0)
            return 0;
    }
    return reenter(o);
}

NTSTATUS Applier::rename(uint32_t type, uint32_t rid, const std::string &name) {
    Obj o;
    if (load(file, rid, type, o) != 0)
        return 0; // the add-or-change that follows brings it
    return put(type, rid, name, [](Obj &, bool) {});
}

void set_sd(Obj &o, const SAMPR_SR_SECURITY_DESCRIPTOR &sd) {
    if (sd.Length == 0)
        return;
    o.vals[0].assign(sd.SecurityDescriptor, sd.SecurityDescriptor + sd.Length);
    o.quals[0] = SAMP_SD_QUALIFIER;
}

NTSTATUS Applier::domain(const NETLOGON_DELTA_DOMAIN &r) {
    Obj dom;
    NTSTATUS s = load(file, 0, SampDomainObjectType, dom);
    if (s)
        return s;
    std::string oem = delta_text(r.OemInformation);
    dom.set_text(SAMP_DOMAIN_ATTR_OEM_INFORMATION, oem.data(), (uint32_t)oem.size());
    dom.put32(SAMP_DOMAIN_FORCE_LOGOFF, r.ForceLogoff.LowPart);
    dom.put16(SAMP_DOMAIN_MIN_PASSWORD_LENGTH, r.MinPasswordLength);
    dom.put16(SAMP_DOMAIN_PASSWORD_HISTORY_LENGTH, r.PasswordHistoryLength);
    dom.put32(SAMP_DOMAIN_MAX_PASSWORD_AGE, r.MaxPasswordAge.LowPart);
    dom.put32(SAMP_DOMAIN_MIN_PASSWORD_AGE, r.MinPasswordAge.LowPart);
    dom.put32(SAMP_DOMAIN_PASSWORD_PROPERTIES, r.DummyLong1);
    if (r.DummyString1.Length) {
        VOR_SAMPR_DOMAIN_LOCKOUT_INFORMATION l;
        memcpy(&l, r.DummyString1.Buffer, sizeof l);
        dom.put32(SAMP_DOMAIN_LOCKOUT_DURATION, l.LockoutDuration.LowPart);
        dom.put32(SAMP_DOMAIN_LOCKOUT_WINDOW, l.LockoutObservationWindow.LowPart);
        dom.put16(SAMP_DOMAIN_LOCKOUT_THRESHOLD, l.LockoutThreshold);
    }
    set_sd(dom, r.SecurityDescriptor);
    have_domain = true;
    domain_count = (uint64_t)r.DomainModifiedCount.QuadPart;
    creation_time = r.DomainCreationTime.LowPart;
    return dom.save();
}

NTSTATUS Applier::user(uint32_t rid, const NETLOGON_DELTA_USER &r) {
    const uint8_t *key16 = key;
    NTSTATUS s = put(SampUserObjectType, rid, delta_text(r.UserName), [&](Obj &u, bool fresh) {
        auto txt = [&](uint32_t attr, const MBSCHAR_STRING &m) {
            std::string t = delta_text(m);
            u.set_text(attr, t.data(), (uint32_t)t.size());
        };
        txt(SAMP_USER_ATTR_FULL_NAME, r.FullName);
        txt(SAMP_USER_ATTR_HOME_DIRECTORY, r.HomeDirectory);
        txt(SAMP_USER_ATTR_HOME_DRIVE, r.HomeDirectoryDrive);
        txt(SAMP_USER_ATTR_SCRIPT_PATH, r.ScriptPath);
        txt(SAMP_USER_ATTR_ADMIN_COMMENT, r.Description);
        txt(SAMP_USER_ATTR_WORKSTATIONS, r.WorkStations);
        txt(SAMP_USER_ATTR_USER_COMMENT, r.UserComment);
        txt(SAMP_USER_ATTR_PARAMETERS, r.Parameters);
        txt(SAMP_USER_ATTR_PROFILE_PATH, r.DummyString1);
        u.put32(SAMP_USER_REVISION, SAMP_REVISION_CURRENT);
        u.put32(SAMP_USER_RID, rid);
        u.put32(SAMP_USER_PRIMARY_GROUP, r.PrimaryGroupId);
        u.put32(SAMP_USER_ACCOUNT_CONTROL, r.UserAccountControl);
        u.put32(SAMP_USER_PASSWORD_LAST_SET, r.PasswordLastSet.LowPart);
        u.put32(SAMP_USER_ACCOUNT_EXPIRES, r.AccountExpires.LowPart);
        u.put16(SAMP_USER_COUNTRY_CODE, r.CountryCode);
        u.put16(SAMP_USER_CODE_PAGE, r.CodePage);
        // Logon statistics are this server's own once the user is here.
        if (fresh) {
            u.put32(SAMP_USER_LAST_LOGON, r.LastLogon.LowPart);
            u.put32(SAMP_USER_LAST_LOGOFF, r.LastLogoff.LowPart);
            u.put16(SAMP_USER_BAD_PASSWORD_COUNT, r.BadPasswordCount);
            u.put16(SAMP_USER_LOGON_COUNT, r.LogonCount);
            u.put32(SAMP_USER_LAST_BAD_PASSWORD, r.DummyLong1);
            put_groups(u, {{r.PrimaryGroupId, 7}});
        }
        uint32_t units = r.LogonHours.UnitsPerWeek;
        Bytes &h = u.vals[SAMP_USER_ATTR_LOGON_HOURS];
        if (units)
            h.assign(r.LogonHours.LogonHours, r.LogonHours.LogonHours + (units + 7) / 8);
        else
            h.clear();
        u.quals[SAMP_USER_ATTR_LOGON_HOURS] = units;
        // The stored forms, back from the channel key.
        Bytes &nt = u.vals[SAMP_USER_ATTR_MBSCHAR_PWD];
        Bytes &lm = u.vals[SAMP_USER_ATTR_DBCS_PWD];
        uint8_t f[16];
        if (r.NtPasswordPresent) {
            nl_decrypt16(r.EncryptedNtOwfPassword, key16, f);
            nt.assign(f, f + 16);
        } else {
            nt.clear();
        }
        if (r.LmPasswordPresent) {
            nl_decrypt16(r.EncryptedLmOwfPassword, key16, f);
            lm.assign(f, f + 16);
        } else {
            lm.clear();
        }
        explicit_bzero(f, sizeof f);
        set_sd(u, r.SecurityDescriptor);
    });
    if (s)
        return s;
    // A new user is a member of its primary group, as a created one is.
    Obj g;
    if (load(file, r.PrimaryGroupId, SampGroupObjectType, g) == 0) {
        std::vector<uint32_t> m = rids_of(g.vals[SAMP_GROUP_ATTR_MEMBERS], 4);
        if (std::find(m.begin(), m.end(), rid) == m.end()) {
            m.push_back(rid);
            put_rids(g, SAMP_GROUP_ATTR_MEMBERS, m);
            if ((s = g.save()) != 0)
                return s;
        }
    }
    return 0;
}

NTSTATUS Applier::group_members(uint32_t rid, const NETLOGON_DELTA_GROUP_MEMBER &r) {
    Obj g;
    if (load(file, rid, SampGroupObjectType, g) != 0)
        return 0; // a group gone here meanwhile: its delete follows
    std::vector<uint32_t> before = rids_of(g.vals[SAMP_GROUP_ATTR_MEMBERS], 4), now;
    std::map<uint32_t, uint32_t> attrs;
    for (uint32_t i = 0; i < r.MemberCount; i++)
        if (type_at(file, r.Members[i]) == SampUserObjectType && !attrs.count(r.Members[i])) {
            now.push_back(r.Members[i]);
            attrs[r.Members[i]] = r.Attributes[i];
        }
    put_rids(g, SAMP_GROUP_ATTR_MEMBERS, now);
    NTSTATUS s = g.save();
    if (s)
        return s;
    std::set<uint32_t> touched(before.begin(), before.end());
    touched.insert(now.begin(), now.end());
    for (uint32_t m : touched) {
        Obj u;
        if (load(file, m, SampUserObjectType, u) != 0)
            continue;
        std::vector<RidAttr> ug = groups_of(u);
        ug.erase(
            std::remove_if(ug.begin(), ug.end(), [&](const RidAttr &x) { return x.rid == rid; }),
            ug.end());
        if (attrs.count(m))
            ug.push_back({rid, attrs[m]});
        put_groups(u, ug);
        if ((s = u.save()) != 0 || (s = recount(m)) != 0)
            return s;
    }
    return 0;
}

NTSTATUS Applier::alias_members(uint32_t rid, const NETLOGON_DELTA_ALIAS_MEMBER &r) {
    Obj a;
    if (load(file, rid, SampAliasObjectType, a) != 0)
        return 0;
    std::vector<Bytes> before = sids_of(a.vals[SAMP_ALIAS_ATTR_MEMBERS]), now;
    for (uint32_t i = 0; i < r.Members.Count; i++)
        now.push_back(sid_bytes(r.Members.Sids[i].SidPointer));
    std::sort(now.begin(), now.end(), sid_less);
    now.erase(std::unique(now.begin(), now.end()), now.end());
    NTSTATUS s;
    for (const Bytes &b : before)
        if (!std::binary_search(now.begin(), now.end(), b, sid_less) &&
            (s = membership_remove(file, b, rid)) != 0)
            return s;
    for (const Bytes &b : now)
        if (std::find(before.begin(), before.end(), b) == before.end() &&
            (s = membership_add(file, b, rid)) != 0)
            return s;
    if ((s = load(file, rid, SampAliasObjectType, a)) != 0)
        return s;
    put_sids(a, SAMP_ALIAS_ATTR_MEMBERS, now);
    if ((s = a.save()) != 0)
        return s;
    // Administrator counts of account-domain members follow the builtin aliases.
    if (file == FILE_BUILTIN) {
        for (const std::vector<Bytes> *list : {&before, &now})
            for (const Bytes &b : *list) {
                Bytes dom = sid_bytes(domain_sid(FILE_ACCOUNT));
                if (b.size() == dom.size() + 4 && b[1] == dom[1] + 1 &&
                    memcmp(b.data() + 2, dom.data() + 2, dom.size() - 2) == 0) {
                    uint32_t m = SampGet32(b.data(), (uint32_t)b.size() - 4);
                    if (type_at(FILE_ACCOUNT, m) && (s = recount(m)) != 0)
                        return s;
                }
            }
    }
    return 0;
}

NTSTATUS Applier::apply(const NETLOGON_DELTA_ENUM &d) {
    const NETLOGON_DELTA_UNION &u = d.DeltaUnion;
    uint32_t rid = d.DeltaID.Rid;
    switch (d.DeltaType) {
    case AddOrChangeDomain:
        return domain(*u.DeltaDomain);
    case AddOrChangeGroup: {
        const NETLOGON_DELTA_GROUP &r = *u.DeltaGroup;
        named[SampGroupObjectType].insert(rid);
        return put(SampGroupObjectType, rid, delta_text(r.Name), [&](Obj &g, bool) {
            g.put32(SAMP_GROUP_REVISION, SAMP_REVISION_CURRENT);
            g.put32(SAMP_GROUP_RID, rid);
            g.put32(SAMP_GROUP_ATTRIBUTES, r.Attributes);
            std::string c = delta_text(r.AdminComment);
            g.set_text(SAMP_GROUP_ATTR_COMMENT, c.data(), (uint32_t)c.size());
            set_sd(g, r.SecurityDescriptor);
        });
    }
    case AddOrChangeAlias: {
        const NETLOGON_DELTA_ALIAS &r = *u.DeltaAlias;
        named[SampAliasObjectType].insert(rid);
        return put(SampAliasObjectType, rid, delta_text(r.Name), [&](Obj &a, bool) {
            a.put32(SAMP_ALIAS_RID, rid);
            std::string c = delta_text(r.DummyString1);
            a.set_text(SAMP_ALIAS_ATTR_COMMENT, c.data(), (uint32_t)c.size());
            set_sd(a, r.SecurityDescriptor);
        });
    }
    case AddOrChangeUser:
        named[SampUserObjectType].insert(rid);
        return user(rid, *u.DeltaUser);
    case RenameGroup:
        return rename(SampGroupObjectType, rid, delta_text(u.DeltaRenameGroup->NewName));
    case RenameUser:
        return rename(SampUserObjectType, rid, delta_text(u.DeltaRenameUser->NewName));
    case RenameAlias:
        return rename(SampAliasObjectType, rid, delta_text(u.DeltaRenameAlias->NewName));
    case DeleteGroup:
        return remove(SampGroupObjectType, rid);
    case DeleteUser:
        return remove(SampUserObjectType, rid);
    case DeleteAlias:
        return remove(SampAliasObjectType, rid);
    case ChangeGroupMembership:
        return group_members(rid, *u.DeltaGroupMember);
    case ChangeAliasMembership:
        return alias_members(rid, *u.DeltaAliasMember);
    }
    return kInvalidParameter;
}

// The delta of the change log for an applied record.
Delta log_delta(const NETLOGON_DELTA_ENUM &d) {
    Delta x;
    x.type = d.DeltaType;
    if (d.DeltaType != AddOrChangeDomain)
        x.rid = d.DeltaID.Rid;
    const NETLOGON_DELTA_UNION &u = d.DeltaUnion;
    switch (d.DeltaType) {
    case AddOrChangeGroup:
        x.name = delta_text(u.DeltaGroup->Name);
        break;
    case AddOrChangeAlias:
        x.name = delta_text(u.DeltaAlias->Name);
        break;
    case AddOrChangeUser:
        x.name = delta_text(u.DeltaUser->UserName);
        break;
    case RenameGroup:
    case RenameUser:
    case RenameAlias:
        x.name = delta_text(u.DeltaRenameGroup->NewName);
        break;
    }
    return x;
}

// Sets a database's serial (and, when creation is not 0, its creation time).
NTSTATUS set_count(uint32_t file, uint64_t serial, uint32_t creation,
                   const std::map<uint32_t, int32_t> &counts = {}) {
    Obj dom;
    NTSTATUS s = load(file, 0, SampDomainObjectType, dom);
    if (s)
        return s;
    dom.put32(SAMP_DOMAIN_MODIFIED_COUNT, (uint32_t)serial);
    dom.put32(SAMP_DOMAIN_MODIFIED_COUNT + 4, (uint32_t)(serial >> 32));
    if (creation)
        dom.put32(SAMP_DOMAIN_CREATION_TIME, creation);
    for (auto &c : counts)
        dom.put32(count_field(c.first), dom.u32(count_field(c.first)) + (uint32_t)c.second);
    return dom.save();
}

// The RIDs of a type in a domain from its RID table.
std::vector<uint32_t> rids_here(uint32_t file, uint32_t type) {
    std::vector<uint32_t> out;
    const SAMP_HASH_TABLE &t = SampDefinedDomains[file].RidToKey;
    for (uint32_t i = 0; t.Entries && i < t.EntryCount; i++) {
        const uint8_t *e = SampEntry(&t, i);
        if (SampGet32(e, SAMP_RID_ENTRY_TYPE) == type)
            out.push_back(SampGet32(e, SAMP_RID_ENTRY_RID));
    }
    return out;
}

// ---- The LSA database (under the held store lock) -------------------------------------------

uint64_t policy_serial(const Obj &p) {
    return (uint64_t)p.u32(SAMP_POLICY_MODIFIED_ID) |
           ((uint64_t)p.u32(SAMP_POLICY_MODIFIED_ID + 4) << 32);
}

void put_policy_serial(Obj &p, uint64_t serial) {
    p.put32(SAMP_POLICY_MODIFIED_ID, (uint32_t)serial);
    p.put32(SAMP_POLICY_MODIFIED_ID + 4, (uint32_t)(serial >> 32));
}

// Whether a SID has an LSA object of the type, and its IID. 0 is an IID like any other: the
// account of WORLD (S-1-1-0) has it, as an account's IID is its SID's last sub-authority.
bool iid_of_sid(PSID sid, uint32_t type, uint32_t *iid) {
    *iid = 0;
    return SampLookupRidOrIidByNameOrSid(nullptr, sid, FILE_ACCOUNT, type, iid, nullptr) == 0;
}

// A new account or trusted domain object of a SID, stored with its table entries.
NTSTATUS new_lsa_object(uint32_t type, PSID sid, Obj &o) {
    Bytes sd;
    uint32_t iid;
    NTSTATUS s;
    uint32_t kind = type == SampAccountObjectType ? HANDLE_ACCOUNT : HANDLE_TRUST;
    if ((s = lsa_new_sd(kind, sd)) != 0 || (s = take_iid(&iid)) != 0)
        return s;
    o.init(type, FILE_ACCOUNT);
    o.id = iid;
    o.put32(type == SampAccountObjectType ? SAMP_ACCOUNT_IID : SAMP_TRUST_IID, iid);
    o.vals[0] = sd;
    o.quals[0] = SAMP_SD_QUALIFIER;
    o.vals[type == SampAccountObjectType ? SAMP_ACCOUNT_ATTR_SID : SAMP_TRUST_ATTR_SID] =
        sid_bytes(sid);
    if ((s = o.store_new()) != 0 || (s = SampAddEntryByIid(FILE_ACCOUNT, iid, o.key, type)) != 0 ||
        (s = SampAddRidOrIidByNameOrSid(FILE_ACCOUNT, nullptr, sid, type, iid)) != 0 ||
        (s = store_flush_tables()) != 0)
        return s;
    return adjust_count(type, 1);
}

// A value enciphered under the channel key, in the clear; present false for none.
NTSTATUS channel_clear(const NLPR_CR_CIPHER_VALUE &v, const uint8_t *key, Bytes &out,
                       bool *present) {
    wipe(out);
    *present = v.Length != 0;
    if (!*present)
        return 0;
    CYPHER_DATA x{v.Length, v.Length, v.Buffer};
    DATA_KEY k{16, 16, const_cast<uint8_t *>(key)};
    out.assign(v.Length, 0);
    CLEAR_DATA c{0, (uint32_t)out.size(), out.data()};
    NTSTATUS s = SystemFunction005(&x, &k, &c);
    if (s) {
        wipe(out);
        return kNlSyncRequired;
    }
    out.resize(c.Length);
    return 0;
}

struct LsaApplier {
    const uint8_t *key;
    // What a synchronisation named: accounts and trusts by SID, secrets by upper-cased name.
    std::set<Bytes> accounts, trusts;
    std::set<std::string> secrets;
    bool have_policy = false;
    uint64_t serial = 0;
    uint32_t creation = 0;

    NTSTATUS policy(const NETLOGON_DELTA_POLICY &r);
    NTSTATUS trust(PSID sid, const NETLOGON_DELTA_TRUSTED_DOMAINS &r, uint32_t *iid);
    NTSTATUS account(PSID sid, const NETLOGON_DELTA_ACCOUNTS &r, uint32_t *iid);
    NTSTATUS secret(const std::string &name, const NETLOGON_DELTA_SECRET &r, uint32_t *iid);
    // Applies one record; log gets the change-log entry for it (type 0: nothing to log).
    NTSTATUS apply(const NETLOGON_DELTA_ENUM &d, Delta &log);
};

NTSTATUS LsaApplier::policy(const NETLOGON_DELTA_POLICY &r) {
    Obj p;
    NTSTATUS s = load_policy(p);
    if (s)
        return s;
    p.put32(SAMP_POLICY_MAXIMUM_LOG_SIZE, r.MaximumLogSize);
    p.put32(SAMP_POLICY_AUDIT_RETENTION, r.AuditRetentionPeriod.LowPart);
    p.put32(SAMP_POLICY_AUDITING_MODE, r.AuditingMode);
    for (uint32_t i = 0; i < kMaxAuditEvents; i++)
        p.put32(SAMP_POLICY_EVENT_AUDITING + 4 * i,
                i < r.MaximumAuditEventCount ? r.EventAuditingOptions[i] : 0);
    p.put32(SAMP_POLICY_MAX_AUDIT_EVENT_COUNT, r.MaximumAuditEventCount);
    std::string name = delta_text(r.PrimaryDomainName);
    p.set_text(SAMP_POLICY_ATTR_PRIMARY_NAME, name.data(), (uint32_t)name.size());
    p.vals[SAMP_POLICY_ATTR_PRIMARY_SID] =
        r.PrimaryDomainSid ? sid_bytes(r.PrimaryDomainSid) : Bytes();
    p.put32(SAMP_POLICY_PAGED_POOL, r.QuotaLimits.PagedPoolLimit);
    p.put32(SAMP_POLICY_NONPAGED_POOL, r.QuotaLimits.NonPagedPoolLimit);
    p.put32(SAMP_POLICY_MIN_WORKING_SET, r.QuotaLimits.MinimumWorkingSetSize);
    p.put32(SAMP_POLICY_MAX_WORKING_SET, r.QuotaLimits.MaximumWorkingSetSize);
    p.put32(SAMP_POLICY_PAGEFILE, r.QuotaLimits.PagefileLimit);
    p.put32(SAMP_POLICY_TIME_LIMIT, r.QuotaLimits.TimeLimit.LowPart);
    set_sd(p, r.SecurityDescriptor);
    have_policy = true;
    serial = (uint64_t)r.ModifiedId.QuadPart;
    creation = r.DatabaseCreationTime.LowPart;
    return p.save();
}

NTSTATUS LsaApplier::trust(PSID sid, const NETLOGON_DELTA_TRUSTED_DOMAINS &r, uint32_t *iid) {
    std::string name = delta_text(r.DomainName);
    std::string want = upper(name.data(), (uint32_t)name.size());
    Bytes mine = sid_bytes(sid);
    NTSTATUS s;
    // A trust of another SID that holds the name here is gone on the primary.
    for (const TrustRef &t : trust_list())
        if (t.sid != mine && upper(t.name.data(), (uint32_t)t.name.size()) == want &&
            (s = trust_delete(t.iid)) != 0)
            return s;
    Obj o;
    if (iid_of_sid(sid, SampTrustObjectType, iid))
        s = load_iid(FILE_ACCOUNT, *iid, SampTrustObjectType, o);
    else
        s = new_lsa_object(SampTrustObjectType, sid, o);
    if (s)
        return s;
    *iid = o.id;
    o.put32(SAMP_TRUST_POSIX_ID, r.DummyLong1);
    o.set_text(SAMP_TRUST_ATTR_NAME, name.data(), (uint32_t)name.size());
    set_sd(o, r.SecurityDescriptor);
    return o.save();
}

NTSTATUS LsaApplier::account(PSID sid, const NETLOGON_DELTA_ACCOUNTS &r, uint32_t *iid) {
    Obj a;
    NTSTATUS s = iid_of_sid(sid, SampAccountObjectType, iid)
                     ? load_iid(FILE_ACCOUNT, *iid, SampAccountObjectType, a)
                     : new_lsa_object(SampAccountObjectType, sid, a);
    if (s)
        return s;
    *iid = a.id;
    // The privileges by LUID (high, then low), as the account calls keep them.
    struct Priv {
        uint32_t low;
        int32_t high;
        uint32_t attributes;
    };
    std::vector<Priv> privs;
    for (uint32_t i = 0; i < r.PrivilegeEntries; i++) {
        const SE_PRIVILEGE_ENTRY &e = SePrivileges[privilege_row(r.PrivilegeNames[i])];
        bool dup = false;
        for (const Priv &p : privs)
            dup = dup || (p.low == e.Luid.LowPart && p.high == e.Luid.HighPart);
        if (!dup)
            privs.push_back({e.Luid.LowPart, e.Luid.HighPart, r.PrivilegeAttributes[i]});
    }
    std::sort(privs.begin(), privs.end(), [](const Priv &x, const Priv &y) {
        return x.high != y.high ? x.high < y.high : x.low < y.low;
    });
    Bytes &v = a.vals[SAMP_ACCOUNT_ATTR_PRIVILEGE];
    v.clear();
    if (!privs.empty()) {
        v.assign(8 + 12 * privs.size(), 0);
        SampPut32(v.data(), 0, (uint32_t)privs.size());
        for (size_t i = 0; i < privs.size(); i++) {
            SampPut32(v.data(), (uint32_t)(8 + 12 * i), privs[i].low);
            SampPut32(v.data(), (uint32_t)(12 + 12 * i), (uint32_t)privs[i].high);
            SampPut32(v.data(), (uint32_t)(16 + 12 * i), privs[i].attributes);
        }
    }
    a.quals[SAMP_ACCOUNT_ATTR_PRIVILEGE] = (uint32_t)privs.size();
    a.put32(SAMP_ACCOUNT_PAGED_POOL, r.QuotaLimits.PagedPoolLimit);
    a.put32(SAMP_ACCOUNT_NONPAGED_POOL, r.QuotaLimits.NonPagedPoolLimit);
    a.put32(SAMP_ACCOUNT_MIN_WORKING_SET, r.QuotaLimits.MinimumWorkingSetSize);
    a.put32(SAMP_ACCOUNT_MAX_WORKING_SET, r.QuotaLimits.MaximumWorkingSetSize);
    a.put32(SAMP_ACCOUNT_PAGEFILE, r.QuotaLimits.PagefileLimit);
    a.put32(SAMP_ACCOUNT_TIME_LIMIT, r.QuotaLimits.TimeLimit.LowPart);
    a.put32(SAMP_ACCOUNT_SYSTEM_ACCESS, r.SystemAccessFlags);
    set_sd(a, r.SecurityDescriptor);
    return a.save();
}

NTSTATUS LsaApplier::secret(const std::string &name, const NETLOGON_DELTA_SECRET &r,
                            uint32_t *iid) {
    Bytes cur, old;
    bool has_cur = false, has_old = false;
    NTSTATUS s = channel_clear(r.CurrentValue, key, cur, &has_cur);
    if (s == 0)
        s = channel_clear(r.OldValue, key, old, &has_old);
    if (s == 0)
        s = store_secret(name, has_cur ? &cur : nullptr, has_old ? &old : nullptr, true);
    wipe(cur);
    wipe(old);
    if (s)
        return s;
    MBSCHAR_STRING n{(uint16_t)name.size(), (uint16_t)name.size(), const_cast<char *>(name.data())};
    Obj o;
    if ((s = find_secret(n, iid)) != 0 ||
        (s = load_iid(FILE_ACCOUNT, *iid, SampSecretObjectType, o)) != 0)
        return s;
    o.put32(SAMP_SECRET_CURRENT_SET_TIME, r.CurrentValueSetTime.LowPart);
    o.put32(SAMP_SECRET_OLD_SET_TIME, r.OldValueSetTime.LowPart);
    set_sd(o, r.SecurityDescriptor);
    return o.save();
}

NTSTATUS LsaApplier::apply(const NETLOGON_DELTA_ENUM &d, Delta &log) {
    const NETLOGON_DELTA_UNION &u = d.DeltaUnion;
    log = Delta();
    log.type = d.DeltaType;
    uint32_t iid = 0;
    NTSTATUS s = 0;
    switch (d.DeltaType) {
    case AddOrChangeLsaPolicy:
        return policy(*u.DeltaPolicy);
    case AddOrChangeLsaTDomain:
        log.sid = sid_bytes(d.DeltaID.Sid);
        trusts.insert(log.sid);
        s = trust(d.DeltaID.Sid, *u.DeltaTDomains, &iid);
        log.rid = iid;
        return s;
    case DeleteLsaTDomain:
        log.sid = sid_bytes(d.DeltaID.Sid);
        return iid_of_sid(d.DeltaID.Sid, SampTrustObjectType, &iid) ? trust_delete(iid) : 0;
    case AddOrChangeLsaAccount:
        log.sid = sid_bytes(d.DeltaID.Sid);
        accounts.insert(log.sid);
        s = account(d.DeltaID.Sid, *u.DeltaAccounts, &iid);
        log.rid = iid;
        return s;
    case DeleteLsaAccount:
        log.sid = sid_bytes(d.DeltaID.Sid);
        return iid_of_sid(d.DeltaID.Sid, SampAccountObjectType, &iid) ? account_delete(iid) : 0;
    case AddOrChangeLsaSecret:
    case DeleteLsaSecret: {
        std::string name(d.DeltaID.Name, strnlen(d.DeltaID.Name, kMaxSecretName));
        // This server's own secrets (its machine password, local and service secrets) never
        // take the primary's values.
        if (is_local_secret_name(name)) {
            log.type = 0;
            return 0;
        }
        log.name = name;
        if (d.DeltaType == DeleteLsaSecret) {
            s = delete_secret(name);
            return s == kObjectNameNotFound ? 0 : s;
        }
        secrets.insert(upper(name.data(), (uint32_t)name.size()));
        s = secret(name, *u.DeltaSecret, &iid);
        log.rid = iid;
        return s;
    }
    }
    return kInvalidParameter;
}

// The commits of the LSA calls made while applying move no serial; reset on every way out.
struct HeldCommits {
    HeldCommits() { lsa_commit_hold(true); }
    ~HeldCommits() { lsa_commit_hold(false); }
};

NTSTATUS set_policy_serial(uint64_t serial, uint32_t creation) {
    Obj p;
    NTSTATUS s = load_policy(p);
    if (s)
        return s;
    put_policy_serial(p, serial);
    if (creation)
        p.put32(SAMP_POLICY_CREATION_TIME, creation);
    return p.save();
}

NTSTATUS apply_lsa_deltas(const NETLOGON_DELTA_ENUM_ARRAY *a, const uint8_t *key,
                          uint64_t first_serial, uint64_t last_serial) {
    LsaApplier ap;
    ap.key = key;
    NTSTATUS s;
    for (uint32_t i = 0; i < a->CountReturned; i++) {
        Delta log;
        {
            HeldCommits held;
            if ((s = ap.apply(a->Deltas[i], log)) != 0)
                return s;
        }
        uint64_t serial = std::min(first_serial + i, last_serial);
        if (log.type == 0)
            continue;
        // Logged under the primary's serial, as the account databases' changes are.
        if ((s = lsa_commit(log, [&](Obj &p) { put_policy_serial(p, serial - 1); })) != 0)
            return s;
    }
    if ((s = store_flush_tables()) != 0)
        return s;
    return set_policy_serial(last_serial, 0);
}

// Every LSA object of a type: (IID, SID or upper-cased name).
std::vector<std::pair<uint32_t, Obj>> lsa_objects(uint32_t type) {
    std::vector<std::pair<uint32_t, Obj>> out;
    const SAMP_HASH_TABLE &t = SampDefinedDomains[FILE_ACCOUNT].IidToKey;
    for (uint32_t i = 0; t.Entries && i < t.EntryCount; i++) {
        const uint8_t *e = SampEntry(&t, i);
        if (SampGet32(e, SAMP_IID_ENTRY_TYPE) != type)
            continue;
        Obj o;
        uint32_t iid = SampGet32(e, SAMP_IID_ENTRY_IID);
        if (load_iid(FILE_ACCOUNT, iid, type, o) == 0)
            out.push_back({iid, o});
    }
    return out;
}

} // namespace

NTSTATUS nl_apply_deltas(uint32_t db, const NETLOGON_DELTA_ENUM_ARRAY *a, const uint8_t key[16],
                         uint64_t first_serial, uint64_t last_serial) {
    if (db > SAM_DATABASE_LSA)
        return kNotImplemented;
    if (!a || (a->CountReturned && !a->Deltas))
        return kNlSyncRequired;
    for (uint32_t i = 0; i < a->CountReturned; i++)
        if (!delta_ok(a->Deltas[i], db)) {
            OZK_TRACE("netlogon: delta %u of type %u from the primary refused\n", i,
                      a->Deltas[i].DeltaType);
            return kNlSyncRequired;
        }
    NTSTATUS s = ensure_initialized();
    if (s)
        return s;
    BackupWriteAllowed apply; // the primary's changes are what a backup holds
    StoreLock lk(true);
    if ((s = lk.status()) != 0)
        return s;
    if (db == SAM_DATABASE_LSA)
        return apply_lsa_deltas(a, key, first_serial, last_serial);
    Applier ap;
    ap.db = db;
    ap.file = file_of(db);
    ap.key = key;
    for (uint32_t i = 0; i < a->CountReturned; i++) {
        const NETLOGON_DELTA_ENUM &d = a->Deltas[i];
        ap.counts.clear();
        if ((s = ap.apply(d)) != 0)
            return s;
        // The change is logged under the primary's serial, so that this database serves the
        // same deltas once promoted.
        uint64_t serial = std::min(first_serial + i, last_serial);
        std::map<uint32_t, int32_t> counts = ap.counts;
        if ((s = commit(ap.file, log_delta(d), [&](Obj &dom) {
                 for (auto &c : counts)
                     dom.put32(count_field(c.first),
                               dom.u32(count_field(c.first)) + (uint32_t)c.second);
                 dom.put32(SAMP_DOMAIN_MODIFIED_COUNT, (uint32_t)(serial - 1));
                 dom.put32(SAMP_DOMAIN_MODIFIED_COUNT + 4, (uint32_t)((serial - 1) >> 32));
             })) != 0)
            return s;
    }
    if ((s = store_flush_tables()) != 0)
        return s;
    return set_count(ap.file, last_serial, 0);
}

// One batch of a synchronisation; at the end the objects the sync did not name go, and the
// serial and creation time come from the domain record.
struct SyncState {
    std::map<uint32_t, std::set<uint32_t>> named;
    // The LSA database's: accounts and trusts by SID, secrets by upper-cased name.
    std::set<Bytes> accounts, trusts;
    std::set<std::string> secrets;
    bool have_domain = false;
    uint64_t serial = 0;
    uint32_t creation = 0;
};

namespace {

NTSTATUS apply_lsa_sync(const NETLOGON_DELTA_ENUM_ARRAY *a, const uint8_t *key, SyncState &st,
                        bool last) {
    LsaApplier ap;
    ap.key = key;
    NTSTATUS s;
    HeldCommits held;
    for (uint32_t i = 0; i < a->CountReturned; i++) {
        Delta log;
        if ((s = ap.apply(a->Deltas[i], log)) != 0)
            return s;
    }
    st.accounts.insert(ap.accounts.begin(), ap.accounts.end());
    st.trusts.insert(ap.trusts.begin(), ap.trusts.end());
    st.secrets.insert(ap.secrets.begin(), ap.secrets.end());
    if (ap.have_policy) {
        st.have_domain = true;
        st.serial = ap.serial;
        st.creation = ap.creation;
    }
    if (!last)
        return store_flush_tables();
    // What the primary did not name is gone there; this server's own secrets stay.
    for (auto &[iid, o] : lsa_objects(SampTrustObjectType))
        if (!st.trusts.count(o.vals[SAMP_TRUST_ATTR_SID]) && (s = trust_delete(iid)) != 0)
            return s;
    for (auto &[iid, o] : lsa_objects(SampAccountObjectType))
        if (!st.accounts.count(o.vals[SAMP_ACCOUNT_ATTR_SID]) && (s = account_delete(iid)) != 0)
            return s;
    for (auto &[iid, o] : lsa_objects(SampSecretObjectType)) {
        std::string name = o.text(SAMP_SECRET_ATTR_NAME);
        if (is_local_secret_name(name) ||
            st.secrets.count(upper(name.data(), (uint32_t)name.size())))
            continue;
        if ((s = delete_secret(name)) != 0 && s != kObjectNameNotFound)
            return s;
    }
    if ((s = store_flush_tables()) != 0)
        return s;
    if (!st.have_domain)
        return kNlSyncRequired;
    if ((s = chglog_forget(SAM_DATABASE_LSA)) != 0)
        return s;
    return set_policy_serial(st.serial, st.creation);
}

} // namespace

NTSTATUS nl_apply_sync(uint32_t db, const NETLOGON_DELTA_ENUM_ARRAY *a, const uint8_t key[16],
                       void *state, bool last) {
    SyncState &st = *static_cast<SyncState *>(state);
    if (db > SAM_DATABASE_LSA)
        return kNotImplemented;
    if (!a || (a->CountReturned && !a->Deltas))
        return kNlSyncRequired;
    for (uint32_t i = 0; i < a->CountReturned; i++) {
        uint32_t t = a->Deltas[i].DeltaType;
        if (!delta_ok(a->Deltas[i], db) || t == DeleteGroup || t == DeleteUser ||
            t == DeleteAlias || t == DeleteLsaTDomain || t == DeleteLsaAccount ||
            t == DeleteLsaSecret)
            return kNlSyncRequired;
    }
    NTSTATUS s = ensure_initialized();
    if (s)
        return s;
    BackupWriteAllowed apply; // the primary's changes are what a backup holds
    StoreLock lk(true);
    if ((s = lk.status()) != 0)
        return s;
    if (db == SAM_DATABASE_LSA)
        return apply_lsa_sync(a, key, st, last);
    Applier ap;
    ap.db = db;
    ap.file = file_of(db);
    ap.key = key;
    ap.sync = true;
    for (uint32_t i = 0; i < a->CountReturned; i++)
        if ((s = ap.apply(a->Deltas[i])) != 0)
            return s;
    for (auto &n : ap.named)
        st.named[n.first].insert(n.second.begin(), n.second.end());
    if (ap.have_domain) {
        st.have_domain = true;
        st.serial = ap.domain_count;
        st.creation = ap.creation_time;
    }
    if (last) {
        for (uint32_t type : {SampUserObjectType, SampGroupObjectType, SampAliasObjectType}) {
            if (db == SAM_DATABASE_BUILTIN && type != SampAliasObjectType)
                continue;
            for (uint32_t rid : rids_here(ap.file, type))
                if (!st.named[type].count(rid) && (s = ap.remove(type, rid)) != 0)
                    return s;
        }
    }
    if ((s = store_flush_tables()) != 0)
        return s;
    if ((s = set_count(ap.file, 0, 0, ap.counts)) != 0)
        return s;
    if (last) {
        if (!st.have_domain)
            return kNlSyncRequired;
        if ((s = chglog_forget(db)) != 0)
            return s;
        return set_count(ap.file, st.serial, st.creation);
    }
    return 0;
}

void *nl_sync_state_new() {
    return new SyncState;
}

void nl_sync_state_free(void *p) {
    delete static_cast<SyncState *>(p);
}

NTSTATUS nl_database_serial(uint32_t db, uint64_t *serial, uint32_t *creation) {
    if (db > SAM_DATABASE_LSA)
        return kNotImplemented;
    NTSTATUS s = ensure_initialized();
    if (s)
        return s;
    StoreLock lk(false);
    if ((s = lk.status()) != 0)
        return s;
    if (db == SAM_DATABASE_LSA) {
        Obj p;
        if ((s = load_policy(p)) != 0)
            return s;
        *serial = policy_serial(p);
        if (creation)
            *creation = p.u32(SAMP_POLICY_CREATION_TIME);
        return 0;
    }
    Obj dom;
    if ((s = load(file_of(db), 0, SampDomainObjectType, dom)) != 0)
        return s;
    *serial = modified_count(dom);
    if (creation)
        *creation = dom.u32(SAMP_DOMAIN_CREATION_TIME);
    return 0;
}

NTSTATUS nl_set_database_serial(uint32_t db, uint64_t serial) {
    if (db > SAM_DATABASE_LSA)
        return kNotImplemented;
    NTSTATUS s = ensure_initialized();
    if (s)
        return s;
    BackupWriteAllowed apply; // the primary's changes are what a backup holds
    StoreLock lk(true);
    if ((s = lk.status()) != 0)
        return s;
    if (db == SAM_DATABASE_LSA)
        return set_policy_serial(serial, 0);
    return set_count(file_of(db), serial, 0);
}

} // namespace ledger

using namespace ledger;

namespace {

void free_answer(const NL_CLIENT_CALLS &c, NETLOGON_DELTA_ENUM_ARRAY *a) {
    if (!a)
        return;
    if (c.FreeDeltas)
        c.FreeDeltas(a);
    else
        NlFreeDeltaArray(a);
}

} // namespace

extern "C" {

NTSTATUS NlForceStartupSync(uint32_t db) {
    return nl_set_database_serial(db, 0);
}

NTSTATUS NlSynchronize(uint32_t db) {
    if (db > SAM_DATABASE_LSA)
        return kInvalidParameter;
    NL_CLIENT_CALLS c = nl_client_calls();
    if (!c.DatabaseSync)
        return kNoLogonServers;
    // A sync broken off is redone: the serial stays 0 until the last batch is in.
    NTSTATUS s = nl_set_database_serial(db, 0);
    if (s)
        return s;
    CLIENT_SESSION *e = NlClientSessionEntry(0);
    void *state = nl_sync_state_new();
    uint32_t context = 0;
    for (;;) {
        NETLOGON_DELTA_ENUM_ARRAY *a = nullptr;
        uint8_t key[16];
        s = nl_call(
            e, false,
            [&](const char *primary, const char *computer, NETLOGON_AUTHENTICATOR *auth,
                NETLOGON_AUTHENTICATOR *ret) {
                return c.DatabaseSync(primary, computer, auth, ret, db, &context, &a, kBatch);
            },
            key);
        if (s != 0 && s != kMoreEntries) {
            free_answer(c, a);
            break;
        }
        bool last = s == 0;
        s = nl_apply_sync(db, a, key, state, last);
        explicit_bzero(key, sizeof key);
        free_answer(c, a);
        if (s || last)
            break;
    }
    nl_sync_state_free(state);
    if (s)
        OZK_TRACE("netlogon: synchronisation of database %u failed (0x%08x)\n", db, (unsigned)s);
    return s;
}

NTSTATUS NlReplicateDeltas(uint32_t db, NLPR_MODIFIED_COUNT *serial,
                           const OLD_LARGE_INTEGER *creation_time) {
    if (db > SAM_DATABASE_LSA || !serial)
        return kInvalidParameter;
    uint64_t have = 0;
    uint32_t created = 0;
    NTSTATUS s = nl_database_serial(db, &have, &created);
    if (s)
        return s;
    // Never synchronised, or another database than the primary's: a full sync is needed.
    if (have == 0 || (creation_time && creation_time->LowPart != created))
        return kNlSyncRequired;
    NL_CLIENT_CALLS c = nl_client_calls();
    if (!c.DatabaseDeltas)
        return kNoLogonServers;
    CLIENT_SESSION *e = NlClientSessionEntry(0);
    for (;;) {
        NETLOGON_DELTA_ENUM_ARRAY *a = nullptr;
        NLPR_MODIFIED_COUNT at{(uint32_t)have, (uint32_t)(have >> 32)};
        uint8_t key[16];
        s = nl_call(
            e, false,
            [&](const char *primary, const char *computer, NETLOGON_AUTHENTICATOR *auth,
                NETLOGON_AUTHENTICATOR *ret) {
                return c.DatabaseDeltas(primary, computer, auth, ret, db, &at, &a, kBatch);
            },
            key);
        if (s != 0 && s != kMoreEntries) {
            free_answer(c, a);
            break;
        }
        bool more = s == kMoreEntries;
        uint64_t upto = at.LowPart | ((uint64_t)at.HighPart << 32);
        if (upto < have)
            s = kNlSyncRequired;
        else if (upto > have)
            s = nl_apply_deltas(db, a, key, have + 1, upto);
        else
            s = 0;
        explicit_bzero(key, sizeof key);
        free_answer(c, a);
        if (s)
            break;
        have = upto;
        if (!more)
            break;
    }
    serial->LowPart = (uint32_t)have;
    serial->HighPart = (uint32_t)(have >> 32);
    return s;
}

} // extern "C"
