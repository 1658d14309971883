// What the recreation of default objects needs: the SIDs of the domain's default accounts, the
// role the domain objects and the policy must state, and the creation time they must share.
// Settling the role and the time also checks the stored values against them.
#include <time.h>

#include "fsck.h"
#include "secstore/security.h"

namespace fsck {

Bytes sid_with_rid(const Bytes &domain, uint32_t rid) {
    Bytes s = domain;
    if (s.size() < 8)
        return s;
    s[1]++;
    s.resize(s.size() + 4);
    SampPut32(s.data(), (uint32_t)s.size() - 4, rid);
    return s;
}

Bytes builtin_alias_sid(uint32_t rid) {
    return sid_with_rid(Bytes{1, 1, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0}, rid);
}

Bytes world_sid() {
    return Bytes{1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
}

Bytes local_system_sid() {
    return Bytes{1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
}

void build_domain_sids(Identity &id) {
    id.builtin_sid = Bytes{1, 1, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0};
    id.d500 = sid_with_rid(id.account_sid, 500);
    id.d501 = sid_with_rid(id.account_sid, 501);
    id.d512 = sid_with_rid(id.account_sid, 512);
    id.d513 = sid_with_rid(id.account_sid, 513);
    id.d514 = sid_with_rid(id.account_sid, 514);
}

uint32_t settle_role(Identity &id, FileContext &account, FileContext &builtin, bool verbose) {
    Object *policy = account.lists[SampPolicyObjectType].empty()
                         ? nullptr
                         : account.lists[SampPolicyObjectType].front().get();
    Object *ad = account.lists[SampDomainObjectType].empty()
                     ? nullptr
                     : account.lists[SampDomainObjectType].front().get();
    Object *bd = builtin.lists[SampDomainObjectType].empty()
                     ? nullptr
                     : builtin.lists[SampDomainObjectType].front().get();
    uint32_t role;
    if (!id.controller)
        role = 3;
    else if (id.primary_named)
        role = 2;
    else if (policy)
        role = policy->u32(SAMP_POLICY_SERVER_ROLE) == 3 ? 3 : 2;
    else if (ad)
        role = ad->u32(SAMP_DOMAIN_SERVER_ROLE);
    else if (bd)
        role = bd->u32(SAMP_DOMAIN_SERVER_ROLE);
    else
        role = 3;
    if (role != 2 && role != 3)
        role = 3;
    if (policy && policy->u32(SAMP_POLICY_SERVER_ROLE) != role) {
        problem(kBadRole, verbose);
        policy->set32(SAMP_POLICY_SERVER_ROLE, role);
    }
    for (Object *d : {ad, bd})
        if (d && d->u32(SAMP_DOMAIN_SERVER_ROLE) != role) {
            problem(kBadRole, verbose);
            d->set32(SAMP_DOMAIN_SERVER_ROLE, role);
        }
    id.role = role;
    return role;
}

int32_t settle_creation_time(Identity &id, FileContext &account, FileContext &builtin,
                             bool verbose) {
    time_t now = time(nullptr);
    if (now == (time_t)-1)
        return 0;
    Object *policy = account.lists[SampPolicyObjectType].empty()
                         ? nullptr
                         : account.lists[SampPolicyObjectType].front().get();
    Object *ad = account.lists[SampDomainObjectType].empty()
                     ? nullptr
                     : account.lists[SampDomainObjectType].front().get();
    Object *bd = builtin.lists[SampDomainObjectType].empty()
                     ? nullptr
                     : builtin.lists[SampDomainObjectType].front().get();
    int64_t ref = policy ? policy->s32(SAMP_POLICY_CREATION_TIME)
                  : ad   ? ad->s32(SAMP_DOMAIN_CREATION_TIME)
                  : bd   ? bd->s32(SAMP_DOMAIN_CREATION_TIME)
                         : (int64_t)now;
    if (ref == 0) {
        if (id.role == 3) {
            detail(verbose, "Zero database creation time found on PDC database.\n");
            problem(kMiscellaneous, false);
        }
        ref = now;
    }
    if (ref > (int64_t)now + 3600)
        ref = now;
    struct {
        Object *o;
        uint32_t off;
        const char *text;
    } stamps[] = {
        {policy, SAMP_POLICY_CREATION_TIME,
         "The policy object contains an invalid creation time.\n"},
        {ad, SAMP_DOMAIN_CREATION_TIME, "The account domain contains an invalid creation time.\n"},
        {bd, SAMP_DOMAIN_CREATION_TIME, "The builtin domain contains an invalid creation time.\n"},
    };
    for (auto &s : stamps) {
        if (!s.o)
            continue;
        if ((int64_t)s.o->s32(s.off) > (int64_t)now + 3600) {
            detail(verbose, "%s", s.text);
            problem(kMiscellaneous, false);
        }
        s.o->set32(s.off, (uint32_t)ref);
    }
    id.creation_time = (int32_t)ref;
    return id.creation_time;
}

} // namespace fsck
