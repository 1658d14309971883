// Validation of the decoded objects by the rules of their types, the removal of duplicates,
// and the check of the domain object's SID against its domain. A removed object is absent from
// the clean copy a repair writes; every finding is counted in the problem table.
#include <string.h>

#include <algorithm>
#include <set>

#include "core/ntacl.h"
#include "core/ntsd.h"
#include "fsck.h"
#include "secstore/security.h"

namespace fsck {

namespace {

const char *const kWord[11] = {"Server",  "Domain", "Group",  "Alias",      "User",    "Policy",
                               "Account", "Trust",  "Secret", "Membership", "SidUName"};
const char *const kDupWord[10] = {"server", "domain",  "group", "alias",  "user",
                                  "policy", "account", "trust", "secret", "membership"};

struct Limits {
    uint32_t rid = 1000, iid = 1000;
};

// True when the object stays.
bool check(Object &o, Limits &lim, bool verbose) {
    const char *w = kWord[o.type];
    auto sd_ok = [&](uint32_t attr) {
        if (valid_sd(o.val[attr]))
            return true;
        problem(kBadSd, verbose, w);
        return false;
    };
    auto sid_ok = [&](uint32_t attr) {
        if (valid_sid(o.val[attr]))
            return true;
        problem(kBadSid, verbose, w);
        return false;
    };
    auto rid_ok = [&] {
        if (o.id() < lim.rid)
            return true;
        problem(kBadRid, verbose, w, (int)o.id());
        return false;
    };
    auto iid_ok = [&] {
        if (o.id() < lim.iid)
            return true;
        problem(kBadIid, verbose, w, (int)o.id());
        return false;
    };
    switch (o.type) {
    case SampServerObjectType:
        return sd_ok(SAMP_SERVER_ATTR_SD);
    case SampDomainObjectType: {
        uint32_t next_rid = o.u32(SAMP_DOMAIN_NEXT_RID), next_iid = o.u32(SAMP_DOMAIN_NEXT_IID);
        if (next_rid < 1000) {
            detail(verbose, "Invalid NextRid %d in domain object.\n", (int)next_rid);
            problem(kMiscellaneous, false);
            return false;
        }
        if (next_iid < 1000) {
            detail(verbose, "Invalid NextIid %d in domain object.\n", (int)next_iid);
            problem(kMiscellaneous, false);
            return false;
        }
        uint32_t state = o.u32(SAMP_DOMAIN_SERVER_STATE);
        if (state != 1 && state != 2) {
            detail(verbose, "The Server State is invalid.\n");
            problem(kMiscellaneous, false);
            o.set32(SAMP_DOMAIN_SERVER_STATE, 1);
        }
        uint32_t role = o.u32(SAMP_DOMAIN_SERVER_ROLE);
        if (role != 2 && role != 3) {
            problem(kBadRole, verbose);
            o.set32(SAMP_DOMAIN_SERVER_ROLE, 3);
        }
        if (!sd_ok(SAMP_DOMAIN_ATTR_SD) || !sid_ok(SAMP_DOMAIN_ATTR_SID))
            return false;
        if (o.s32(SAMP_DOMAIN_LOCKOUT_DURATION) > 0) {
            detail(verbose, "Invalid LockoutDuration %ld in domain object.\n",
                   (long)o.s32(SAMP_DOMAIN_LOCKOUT_DURATION));
            problem(kMiscellaneous, false);
            o.set32(SAMP_DOMAIN_LOCKOUT_DURATION, (uint32_t)-1800);
        }
        if (o.s32(SAMP_DOMAIN_LOCKOUT_WINDOW) > 0) {
            detail(verbose, "Invalid LockoutObservationWindow %ld in domain object.\n",
                   (long)o.s32(SAMP_DOMAIN_LOCKOUT_WINDOW));
            problem(kMiscellaneous, false);
            o.set32(SAMP_DOMAIN_LOCKOUT_WINDOW, (uint32_t)-1800);
        }
        lim.rid = next_rid;
        lim.iid = next_iid;
        return true;
    }
    case SampGroupObjectType:
        return rid_ok() && sd_ok(SAMP_GROUP_ATTR_SD);
    case SampAliasObjectType: {
        if (!rid_ok() || !sd_ok(SAMP_ALIAS_ATTR_SD))
            return false;
        // Members after the first invalid one are dropped; a member that did not fit in the
        // value counts the same way.
        size_t keep = 0;
        while (keep < o.sids.size() && valid_sid(o.sids[keep]))
            keep++;
        if (keep < o.sids.size() || o.members_cut) {
            o.sids.resize(keep);
            o.members_cut = false;
            problem(kBadSid, verbose, "member of an alias");
        }
        return true;
    }
    case SampUserObjectType: {
        if (!rid_ok() || !sd_ok(SAMP_USER_ATTR_SD))
            return false;
        uint32_t units = o.qual[SAMP_USER_ATTR_LOGON_HOURS] & 0xFFFFu;
        if (units != 0 && units != 168) {
            if (verbose) {
                const Bytes &n = o.val[SAMP_USER_ATTR_ACCOUNT_NAME];
                printf("Invalid logon hours for user ");
                if (!n.empty())
                    fwrite(n.data(), 1, n.size(), stdout);
                printf("\n");
            }
            problem(kMiscellaneous, false);
            o.qual[SAMP_USER_ATTR_LOGON_HOURS] = 168;
            o.val[SAMP_USER_ATTR_LOGON_HOURS].assign(21, 0);
        }
        return true;
    }
    case SampPolicyObjectType: {
        uint32_t role = o.u32(SAMP_POLICY_SERVER_ROLE);
        if (role != 2 && role != 3) {
            problem(kBadRole, verbose);
            o.set32(SAMP_POLICY_SERVER_ROLE, 3);
        }
        if (o.u32(SAMP_POLICY_MAXIMUM_LOG_SIZE) != 20480) {
            detail(verbose, "MaximumLogSize of the policy object is incorrect\n");
            problem(kMiscellaneous, false);
            o.set32(SAMP_POLICY_MAXIMUM_LOG_SIZE, 20480);
        }
        if (!sd_ok(SAMP_POLICY_ATTR_SD))
            return false;
        return o.val[SAMP_POLICY_ATTR_PRIMARY_SID].empty() || sid_ok(SAMP_POLICY_ATTR_PRIMARY_SID);
    }
    case SampAccountObjectType:
        if (!iid_ok() || !sd_ok(SAMP_ACCOUNT_ATTR_SD) || !sid_ok(SAMP_ACCOUNT_ATTR_SID))
            return false;
        for (const Privilege &p : o.privileges) {
            if (LuidPrivilegeToIndex(LUID{p.low, p.high}) < 0) {
                problem(kBadLuid, verbose, w);
                return false;
            }
        }
        return true;
    case SampTrustObjectType:
        return iid_ok() && sd_ok(0) && sid_ok(SAMP_TRUST_ATTR_SID);
    case SampSecretObjectType:
        return iid_ok() && sd_ok(0);
    case SampMembershipObjectType:
        return iid_ok() && sid_ok(SAMP_MEMBERSHIP_ATTR_SID);
    case SampSidUNameObjectType:
        if (valid_sid(o.sid))
            return true;
        problem(kBadSid, verbose, w);
        return false;
    }
    return true;
}

bool same_key(const Object &a, const Object &b) {
    switch (a.type) {
    case SampGroupObjectType:
    case SampAliasObjectType:
    case SampUserObjectType:
        return a.id() == b.id();
    case SampAccountObjectType:
        return sid_compare(a.val[SAMP_ACCOUNT_ATTR_SID], b.val[SAMP_ACCOUNT_ATTR_SID]) == 0;
    case SampTrustObjectType:
        return sid_compare(a.val[SAMP_TRUST_ATTR_SID], b.val[SAMP_TRUST_ATTR_SID]) == 0;
    case SampMembershipObjectType:
        return sid_compare(a.val[SAMP_MEMBERSHIP_ATTR_SID], b.val[SAMP_MEMBERSHIP_ATTR_SID]) == 0;
    case SampSecretObjectType:
        return name_compare_nocase(a.val[SAMP_SECRET_ATTR_NAME], b.val[SAMP_SECRET_ATTR_NAME]) == 0;
    }
    return true; // server, domain, policy: one of each
}

// {RID, blob key} of the live entries of the file's RID-to-key table: the objects whose change
// finished, as a change enters an object there with its last steps.
std::set<std::pair<uint32_t, int32_t>> table_mapped(const FileContext &fc) {
    std::set<std::pair<uint32_t, int32_t>> out;
    const Bytes &rids = fc.area[0].data;
    for (size_t off = 0; off + SAMP_RID_ENTRY_SIZE <= rids.size(); off += SAMP_RID_ENTRY_SIZE) {
        const uint8_t *e = rids.data() + off;
        uint32_t ty = SampGet32(e, SAMP_RID_ENTRY_TYPE);
        if (ty != HASH_ENTRY_FREED && ty != HASH_ENTRY_NEVER_USED)
            out.insert(
                {SampGet32(e, SAMP_RID_ENTRY_RID), (int32_t)SampGet32(e, SAMP_RID_ENTRY_KEY)});
    }
    return out;
}

bool mapped_object(const std::set<std::pair<uint32_t, int32_t>> &mapped, const Object &o) {
    return mapped.count({o.id(), o.key}) != 0;
}

// Groups, aliases and users are found by name through the other-to-ID table, so a name
// (compared ignoring case) may belong to one object of a type only. The object the file's
// RID table holds is kept before one it does not (a create that never finished, whose retry
// made the name again under a later RID); among equals the oldest, lowest RID, which is also
// the one the table's probing finds first. The others are duplicates.
void remove_name_duplicates(FileContext &fc, uint32_t t, bool verbose) {
    auto &list = fc.lists[t];
    if (list.size() < 2)
        return;
    std::set<std::pair<uint32_t, int32_t>> mapped = table_mapped(fc);
    uint32_t attr = t == SampUserObjectType ? SAMP_USER_ATTR_ACCOUNT_NAME : SAMP_GROUP_ATTR_NAME;
    std::vector<size_t> order(list.size());
    for (size_t i = 0; i < order.size(); i++)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        int c = name_compare_nocase(list[a]->val[attr], list[b]->val[attr]);
        if (c != 0)
            return c < 0;
        bool ma = mapped_object(mapped, *list[a]), mb = mapped_object(mapped, *list[b]);
        return ma != mb ? ma : list[a]->id() < list[b]->id();
    });
    std::vector<bool> drop(list.size());
    for (size_t i = 1; i < order.size(); i++)
        if (name_compare_nocase(list[order[i - 1]]->val[attr], list[order[i]]->val[attr]) == 0) {
            problem(kDuplicate, verbose, kDupWord[t]);
            drop[order[i]] = true;
        }
    std::vector<ObjectPtr> kept;
    for (size_t i = 0; i < list.size(); i++)
        if (!drop[i])
            kept.push_back(std::move(list[i]));
    list = std::move(kept);
}

uint32_t iid_offset(uint32_t type) {
    switch (type) {
    case SampAccountObjectType:
        return SAMP_ACCOUNT_IID;
    case SampTrustObjectType:
        return SAMP_TRUST_IID;
    case SampSecretObjectType:
        return SAMP_SECRET_IID;
    }
    return SAMP_MEMBERSHIP_IID;
}

// The IID-to-key table holds one entry per IID, so objects of different keys that share an
// IID cannot all be found. The policy keeps IID 1; otherwise the object the file's table maps
// the IID to (else the first in list order) keeps it and each other one takes a new IID above
// every one in use and the domain's NextIid, so no valid object is lost. Counted in row 5.
void settle_iids(FileContext &fc, bool verbose) {
    std::vector<Object *> objs;
    for (uint32_t t : {SampPolicyObjectType, SampAccountObjectType, SampTrustObjectType,
                       SampSecretObjectType, SampMembershipObjectType})
        for (ObjectPtr &o : fc.lists[t])
            objs.push_back(o.get());
    if (objs.size() < 2)
        return;
    std::set<std::pair<uint32_t, int32_t>> mapped; // {IID, blob key} of the table's live entries
    const Bytes &area = fc.area[2].data;
    for (size_t off = 0; off + SAMP_IID_ENTRY_SIZE <= area.size(); off += SAMP_IID_ENTRY_SIZE) {
        const uint8_t *e = area.data() + off;
        uint32_t ty = SampGet32(e, SAMP_IID_ENTRY_TYPE);
        if (ty != HASH_ENTRY_FREED && ty != HASH_ENTRY_NEVER_USED)
            mapped.insert(
                {SampGet32(e, SAMP_IID_ENTRY_IID), (int32_t)SampGet32(e, SAMP_IID_ENTRY_KEY)});
    }
    auto rank = [&](const Object *o) {
        return o->type == SampPolicyObjectType ? 0 : mapped.count({o->id(), o->key}) ? 1 : 2;
    };
    std::stable_sort(objs.begin(), objs.end(), [&](const Object *a, const Object *b) {
        return a->id() != b->id() ? a->id() < b->id() : rank(a) < rank(b);
    });
    uint64_t next = (uint64_t)objs.back()->id() + 1;
    if (!fc.lists[SampDomainObjectType].empty())
        next = std::max<uint64_t>(
            next, fc.lists[SampDomainObjectType].front()->u32(SAMP_DOMAIN_NEXT_IID));
    uint32_t held = objs[0]->id();
    for (size_t i = 1; i < objs.size(); i++) {
        Object *o = objs[i];
        if (o->id() != held) {
            held = o->id();
            continue;
        }
        if (next > UINT32_MAX)
            break;
        problem(kBadIid, verbose, kWord[o->type], (int)o->id());
        o->set32(iid_offset(o->type), (uint32_t)next++);
    }
}

} // namespace

bool valid_sid(const Bytes &sid) {
    return SampValidSidValue(sid.data(), (uint32_t)sid.size()) && RtlValidSid((PSID)sid.data());
}

bool valid_sd(const Bytes &sd) {
    return !sd.empty() &&
           RtlValidSelfRelativeSDLength((PSECURITY_DESCRIPTOR)sd.data(), (uint32_t)sd.size());
}

void validate(FileContext &fc, bool verbose) {
    Limits lim;
    for (uint32_t t = 0; t <= SampSidUNameObjectType; t++) {
        std::vector<ObjectPtr> kept;
        for (ObjectPtr &o : fc.lists[t])
            if (check(*o, lim, verbose))
                kept.push_back(std::move(o));
        fc.lists[t] = std::move(kept);
    }
}

void remove_duplicates(FileContext &fc, bool verbose) {
    for (uint32_t t = 0; t <= SampMembershipObjectType; t++) {
        std::vector<ObjectPtr> kept;
        for (ObjectPtr &o : fc.lists[t]) {
            if (!kept.empty() && same_key(*kept.back(), *o)) {
                problem(kDuplicate, verbose, kDupWord[t]);
                continue;
            }
            kept.push_back(std::move(o));
        }
        fc.lists[t] = std::move(kept);
    }
    for (uint32_t t : {SampGroupObjectType, SampAliasObjectType, SampUserObjectType})
        remove_name_duplicates(fc, t, verbose);
    settle_iids(fc, verbose);
}

NTSTATUS check_domain_sid(FileContext &fc, uint32_t domain, bool verbose) {
    auto &list = fc.lists[SampDomainObjectType];
    if (list.empty())
        return 0;
    static const uint8_t builtin[12] = {1, 1, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0};
    static const uint8_t account[12] = {1, 4, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0};
    const Bytes &sid = list.front()->val[SAMP_DOMAIN_ATTR_SID];
    if (sid.size() >= 12 && memcmp(sid.data(), domain ? account : builtin, 12) == 0)
        return 0;
    problem(kBadSid, verbose, "Domain");
    list.erase(list.begin());
    return 0;
}

} // namespace fsck
