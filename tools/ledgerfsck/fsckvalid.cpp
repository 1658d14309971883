// Validation of the decoded objects by the rules of their types, the removal of duplicates,
// and the check of the domain object's SID against its domain. A removed object is absent from
// the clean copy a repair writes; every finding is counted in the problem table.
#include <string.h>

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
